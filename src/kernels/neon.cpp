// SPDX-License-Identifier: BSD-3-Clause
// Advanced SIMD kernel (every AArch64 CPU): two doubles per operation, two
// two-lane accumulators, four divisions per step of eight indices, the order
// of the SSE2 kernel.
#include <arm_neon.h>

#include "kernels.h"

namespace lsum {

void steps_neon(double lanes[4], int64_t first, int64_t steps) {
    float64x2_t a = vld1q_f64(lanes);
    float64x2_t b = vld1q_f64(lanes + 2);
    const float64x2_t one = vdupq_n_f64(1.0);
    const float64x2_t eight = vdupq_n_f64(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    const double start[8] = {f, f + 1.0, f + 2.0, f + 3.0, f + 4.0, f + 5.0, f + 6.0, f + 7.0};
    float64x2_t x0 = vld1q_f64(start);
    float64x2_t x1 = vld1q_f64(start + 2);
    float64x2_t x2 = vld1q_f64(start + 4);
    float64x2_t x3 = vld1q_f64(start + 6);
    // vmulq and vdivq, never a fused multiply-add: the term is 1 / (x * x)
    // with both operations rounded.
    for (int64_t s = 0; s < steps; ++s) {
        a = vaddq_f64(a, vdivq_f64(one, vmulq_f64(x0, x0)));
        b = vaddq_f64(b, vdivq_f64(one, vmulq_f64(x1, x1)));
        a = vaddq_f64(a, vdivq_f64(one, vmulq_f64(x2, x2)));
        b = vaddq_f64(b, vdivq_f64(one, vmulq_f64(x3, x3)));
        x0 = vaddq_f64(x0, eight);
        x1 = vaddq_f64(x1, eight);
        x2 = vaddq_f64(x2, eight);
        x3 = vaddq_f64(x3, eight);
    }
    vst1q_f64(lanes, a);
    vst1q_f64(lanes + 2, b);
}

// The divider's floor at this width: the series' divisions alone, into four
// independent accumulators, so that no chain of additions bounds them.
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
            acc[k] = vaddq_f64(acc[k], vdivq_f64(one, vmulq_f64(x[k], x[k])));
            x[k] = vaddq_f64(x[k], step);
        }
    }
    const float64x2_t all = vaddq_f64(vaddq_f64(acc[0], acc[1]), vaddq_f64(acc[2], acc[3]));
    return vgetq_lane_f64(all, 0) + vgetq_lane_f64(all, 1);
}

}  // namespace lsum
