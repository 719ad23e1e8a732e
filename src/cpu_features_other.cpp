// SPDX-License-Identifier: BSD-3-Clause
// Architectures without vector kernels: the portable kernel alone runs.
#include "kernels.h"

#include <cfenv>

namespace lsum {

uint32_t cpu_features() { return 0; }

bool rounds_to_nearest() { return std::fegetround() == FE_TONEAREST; }

int measured_share(const char*) { return -1; }

}  // namespace lsum
