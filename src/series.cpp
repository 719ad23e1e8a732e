// SPDX-License-Identifier: BSD-3-Clause
// The per-thread block: how 1..n is split among threads and the fixed order in
// which one block is added up, whatever kernel computes its steps.
#include <algorithm>

#include "kernels.h"

namespace lsum {

Block static_block(int64_t terms, int team, int thread) {
    if (terms < 1 || team < 1 || thread < 0 || thread >= team) return {1, 0};
    // Every product below is at most terms, so nothing overflows near INT64_MAX.
    const int64_t q = terms / team;
    const int64_t r = terms % team;
    if (thread < r) return {1 + (q + 1) * thread, q + 1};
    return {1 + q * thread + r, q};
}

double block_sum(StepsFn steps, int64_t first, int64_t count) {
    double partial = 0.0;
    if (count < 8) {
        for (int64_t k = 0; k < count; ++k) partial += term(first + k);
        return partial;
    }
    double lanes[4] = {partial, 0.0, 0.0, 0.0};
    const int64_t all = count / 8;
    int64_t exact = 0;
    if (first <= kExactIndexLimit) exact = std::min(all, (kExactIndexLimit - first + 1) / 8);
    steps(lanes, first, exact);
    if (exact < all) steps_generic(lanes, first + 8 * exact, all - exact);
    partial = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    // Computed only when a tail exists: first + 8 * all may be INT64_MAX + 1.
    if (const int64_t rest = count % 8; rest > 0) {
        const int64_t tail = first + 8 * all;
        for (int64_t k = 0; k < rest; ++k) partial += term(tail + k);
    }
    return partial;
}

}  // namespace lsum
