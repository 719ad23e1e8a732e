// SPDX-License-Identifier: BSD-3-Clause
// Two-lane division loop with four independent accumulators.
#include <emmintrin.h>

#include "division_limit.h"

namespace lsum_bench {

// Adds 1/n^2 over terms / 8 passes of eight consecutive n each, so a remainder is left out: 15
// terms add only n = 1 to 8.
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
    // The unaligned store is needed because an array of double is not guaranteed the 16-byte
    // alignment that _mm_store_pd requires.
    _mm_storeu_pd(out, _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3])));
    return out[0] + out[1];
}

}  // namespace lsum_bench
