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

}  // namespace lsum
