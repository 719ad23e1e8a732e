// SPDX-License-Identifier: BSD-3-Clause
// Eight-lane division loop with four independent accumulators.
#include <immintrin.h>

#include "division_limit.h"

namespace lsum_bench {

double divisions_avx512(int64_t terms) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d step = _mm512_set1_pd(32.0);
    const __m512d lanes = _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8);
    __m512d x[4], acc[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm512_add_pd(lanes, _mm512_set1_pd(8.0 * k));
        acc[k] = _mm512_setzero_pd();
    }
    for (int64_t s = 0; s < terms / 32; ++s) {
        for (int k = 0; k < 4; ++k) {
            acc[k] = _mm512_add_pd(acc[k], _mm512_div_pd(one, _mm512_mul_pd(x[k], x[k])));
            x[k] = _mm512_add_pd(x[k], step);
        }
    }
    double out[8];
    _mm512_storeu_pd(out,
                     _mm512_add_pd(_mm512_add_pd(acc[0], acc[1]), _mm512_add_pd(acc[2], acc[3])));
    double sum = 0.0;
    for (double v : out) sum += v;
    return sum;
}

}  // namespace lsum_bench
