// SPDX-License-Identifier: BSD-3-Clause
// The per-thread block: how 1..n is split among threads and the fixed order in
// which one block is added up, whatever kernel computes its steps.
#include "series.h"

#include <algorithm>

namespace lsum {

double block_sum(StepsFn steps, int64_t first, int64_t count) {
    // The vector kernels count indices in a double: the steps past
    // kExactIndexLimit go to the portable ones.
    return sum_in_order(
        [steps](double lanes[4], int64_t from, int64_t all) {
            int64_t exact = 0;
            if (from <= kExactIndexLimit) exact = std::min(all, (kExactIndexLimit - from + 1) / 8);
            steps(lanes, from, exact);
            if (exact < all) steps_in_order(lanes, from + 8 * exact, all - exact);
        },
        first, count);
}

}  // namespace lsum
