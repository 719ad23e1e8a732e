// SPDX-License-Identifier: BSD-3-Clause
// Portable kernel: four scalar lanes, each index converted on its own, so it
// is exact for every index up to INT64_MAX and on every CPU.
#include "kernels.h"

namespace lsum {

void steps_generic(double lanes[4], int64_t first, int64_t steps) {
    double a0 = lanes[0], a1 = lanes[1], b0 = lanes[2], b1 = lanes[3];
    for (int64_t s = 0; s < steps; ++s) {
        const int64_t i = first + 8 * s;
        a0 += term(i);
        a1 += term(i + 1);
        b0 += term(i + 2);
        b1 += term(i + 3);
        a0 += term(i + 4);
        a1 += term(i + 5);
        b0 += term(i + 6);
        b1 += term(i + 7);
    }
    lanes[0] = a0;
    lanes[1] = a1;
    lanes[2] = b0;
    lanes[3] = b1;
}

}  // namespace lsum
