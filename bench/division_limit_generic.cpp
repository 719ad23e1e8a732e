// SPDX-License-Identifier: BSD-3-Clause
// Division loop in plain C++ with independent accumulators: the limit for the
// generic kernel where no vector loop of the CPU's baseline exists.
#include "division_limit.h"

namespace lsum_bench {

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

}  // namespace lsum_bench
