// SPDX-License-Identifier: BSD-3-Clause
// Portable kernel: the fixed order's steps in plain C++, on every CPU.
#include "kernels.h"
#include "shares.h"

namespace lsum {

// Each index is counted in a double, as the vector kernels count theirs: a
// conversion per index cost the ports the divisions need (1.6 times the
// divider's floor on Skylake-SP). Exact up to kExactIndexLimit, where every
// index and every step of 8 is a double; past it, steps_in_order.
void steps_generic(double lanes[4], int64_t first, int64_t steps) {
    if (steps <= 0) return;
    if (first > kExactIndexLimit - 8 * steps + 1) return steps_in_order(lanes, first, steps);
    double a0 = lanes[0], a1 = lanes[1], b0 = lanes[2], b1 = lanes[3];
    // Eight counters, one per term of a step, so that a compiler can pack
    // them two or four to a vector as the lanes are.
    double x[8];
    for (int j = 0; j < 8; ++j) x[j] = static_cast<double>(first + j);
    for (int64_t s = 0; s < steps; ++s) {
        a0 += 1.0 / (x[0] * x[0]);
        a1 += 1.0 / (x[1] * x[1]);
        b0 += 1.0 / (x[2] * x[2]);
        b1 += 1.0 / (x[3] * x[3]);
        a0 += 1.0 / (x[4] * x[4]);
        a1 += 1.0 / (x[5] * x[5]);
        b0 += 1.0 / (x[6] * x[6]);
        b1 += 1.0 / (x[7] * x[7]);
        for (double& v : x) v += 8.0;
    }
    lanes[0] = a0;
    lanes[1] = a1;
    lanes[2] = b0;
    lanes[3] = b1;
}

double add_chain_alone(int64_t terms) { return add_chain(terms / 4, 0x1p-60); }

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
