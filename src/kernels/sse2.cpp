// SPDX-License-Identifier: BSD-3-Clause
// SSE2 kernel, the x86-64 baseline: two doubles per operation, two two-lane
// accumulators, four divisions per step of eight indices.
#include <emmintrin.h>

#include "kernels.h"

namespace lsum {

void steps_sse2(double lanes[4], int64_t first, int64_t steps) {
    __m128d a = _mm_loadu_pd(lanes);
    __m128d b = _mm_loadu_pd(lanes + 2);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d eight = _mm_set1_pd(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    __m128d x0 = _mm_setr_pd(f, f + 1.0);
    __m128d x1 = _mm_setr_pd(f + 2.0, f + 3.0);
    __m128d x2 = _mm_setr_pd(f + 4.0, f + 5.0);
    __m128d x3 = _mm_setr_pd(f + 6.0, f + 7.0);
    for (int64_t s = 0; s < steps; ++s) {
        a = _mm_add_pd(a, _mm_div_pd(one, _mm_mul_pd(x0, x0)));
        b = _mm_add_pd(b, _mm_div_pd(one, _mm_mul_pd(x1, x1)));
        a = _mm_add_pd(a, _mm_div_pd(one, _mm_mul_pd(x2, x2)));
        b = _mm_add_pd(b, _mm_div_pd(one, _mm_mul_pd(x3, x3)));
        x0 = _mm_add_pd(x0, eight);
        x1 = _mm_add_pd(x1, eight);
        x2 = _mm_add_pd(x2, eight);
        x3 = _mm_add_pd(x3, eight);
    }
    _mm_storeu_pd(lanes, a);
    _mm_storeu_pd(lanes + 2, b);
}

// The divider's floor at this width: the series' divisions alone, into four
// independent accumulators, so that no chain of additions bounds them.
double divisions_sse2(int64_t terms) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d step = _mm_set1_pd(8.0);
    __m128d x[4] = {_mm_setr_pd(1, 2), _mm_setr_pd(3, 4), _mm_setr_pd(5, 6), _mm_setr_pd(7, 8)};
    __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (int64_t s = 0; s < terms / 8; ++s) {
        for (int k = 0; k < 4; ++k) {
            acc[k] = _mm_add_pd(acc[k], _mm_div_pd(one, _mm_mul_pd(x[k], x[k])));
            x[k] = _mm_add_pd(x[k], step);
        }
    }
    double out[2];
    _mm_storeu_pd(out, _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3])));
    return out[0] + out[1];
}

}  // namespace lsum
