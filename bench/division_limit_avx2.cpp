// SPDX-License-Identifier: BSD-3-Clause
// Four-lane division loop with four independent accumulators.
#include <immintrin.h>

#include "division_limit.h"

namespace lsum_bench {

double divisions_avx2(int64_t terms) {
    const __m256d one = _mm256_set1_pd(1.0);
    // Each of the four vectors steps over the whole block of 16 terms, so x[0] goes from 1..4 to
    // 17..20.
    const __m256d step = _mm256_set1_pd(16.0);
    __m256d x[4] = {_mm256_setr_pd(1, 2, 3, 4), _mm256_setr_pd(5, 6, 7, 8),
                    _mm256_setr_pd(9, 10, 11, 12), _mm256_setr_pd(13, 14, 15, 16)};
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
    // Whole blocks only: 100 terms run 6 blocks and add 96 of them, and fewer than 16 give 0.
    for (int64_t s = 0; s < terms / 16; ++s) {
        for (int k = 0; k < 4; ++k) {
            acc[k] = _mm256_add_pd(acc[k], _mm256_div_pd(one, _mm256_mul_pd(x[k], x[k])));
            x[k] = _mm256_add_pd(x[k], step);
        }
    }
    double out[4];
    // An unaligned store, because a plain array of doubles need not be aligned to 32 bytes.
    _mm256_storeu_pd(out,
                     _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3])));
    return (out[0] + out[1]) + (out[2] + out[3]);
}

}  // namespace lsum_bench
