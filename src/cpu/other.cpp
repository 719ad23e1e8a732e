// SPDX-License-Identifier: BSD-3-Clause
// Architectures without vector kernels: the portable kernel alone runs.
#include "cpu.h"

namespace lsum {

uint32_t cpu_features() { return 0; }

CpuIdentity cpu_identity() { return {}; }

}  // namespace lsum
