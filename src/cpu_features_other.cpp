// SPDX-License-Identifier: BSD-3-Clause
// Architectures without vector kernels: the portable kernel alone runs.
#include "kernels.h"

namespace lsum {

uint32_t cpu_features() { return 0; }

}  // namespace lsum
