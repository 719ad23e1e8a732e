// SPDX-License-Identifier: BSD-3-Clause
// Portable kernel: the fixed order's own steps (steps_in_order in series.h),
// exact for every index up to INT64_MAX and on every CPU.
#include "kernels.h"

namespace lsum {

void steps_generic(double lanes[4], int64_t first, int64_t steps) {
    steps_in_order(lanes, first, steps);
}

}  // namespace lsum
