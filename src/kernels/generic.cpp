// SPDX-License-Identifier: BSD-3-Clause
// Portable kernel: the fixed order's own steps (steps_in_order in series.h),
// exact for every index up to INT64_MAX and on every CPU.
#include "kernels.h"

namespace lsum {

void steps_generic(double lanes[4], int64_t first, int64_t steps) {
    steps_in_order(lanes, first, steps);
}

// The divider's floor in plain C++, for targets without a vector loop of
// their baseline.
double divisions_generic(int64_t terms) {
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    double x = 1.0;
    for (int64_t s = 0; s < terms / 4; ++s) {
        a0 += 1.0 / (x * x);
        a1 += 1.0 / ((x + 1) * (x + 1));
        a2 += 1.0 / ((x + 2) * (x + 2));
        a3 += 1.0 / ((x + 3) * (x + 3));
        x += 4.0;
    }
    return (a0 + a1) + (a2 + a3);
}

}  // namespace lsum
