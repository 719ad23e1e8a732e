// SPDX-License-Identifier: BSD-3-Clause
// Two-lane Advanced SIMD division loop with four independent accumulators.
#include <arm_neon.h>

#include "division_limit.h"

namespace lsum_bench {

// Sums 1/n^2 from n = 1 in whole passes of eight terms and drops the rest: 20 terms add n = 1 to
// 16, and fewer than 8 return 0.0.
double divisions_neon(int64_t terms) {
    const float64x2_t one = vdupq_n_f64(1.0);
    const float64x2_t step = vdupq_n_f64(8.0);
    const double start[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float64x2_t x[4], acc[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = vld1q_f64(start + 2 * k);
        acc[k] = vdupq_n_f64(0.0);
    }
    for (int64_t s = 0; s < terms / 8; ++s) {
        for (int k = 0; k < 4; ++k) {
            // Uses x[k] before the next line moves it on; each acc[k] waits only on its own last
            // value.
            acc[k] = vaddq_f64(acc[k], vdivq_f64(one, vmulq_f64(x[k], x[k])));
            x[k] = vaddq_f64(x[k], step);
        }
    }
    const float64x2_t all = vaddq_f64(vaddq_f64(acc[0], acc[1]), vaddq_f64(acc[2], acc[3]));
    return vgetq_lane_f64(all, 0) + vgetq_lane_f64(all, 1);
}

}  // namespace lsum_bench
