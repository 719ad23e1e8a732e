// SPDX-License-Identifier: BSD-3-Clause
// Four-lane division loop beside the FMA units, at an FMA kernel's share.
#include <immintrin.h>

#include "division_limit.h"
#include "fma_reciprocal.h"
#include "shares.h"

namespace lsum_bench {

namespace {

template <int K>
double shared(int64_t terms) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d step = _mm256_set1_pd(4.0 * lsum::kShareGroup);
    const __m256d lanes = _mm256_setr_pd(1, 2, 3, 4);
    __m256d x[lsum::kShareGroup], acc[4];
    for (int k = 0; k < lsum::kShareGroup; ++k)
        x[k] = _mm256_add_pd(lanes, _mm256_set1_pd(4.0 * k));
    for (__m256d& a : acc) a = _mm256_setzero_pd();
    for (int64_t s = 0; s < terms / (4 * lsum::kShareGroup); ++s) {
        for (int k = 0; k < lsum::kShareGroup; ++k) {
            const __m256d b = _mm256_mul_pd(x[k], x[k]);
            const __m256d t =
                lsum::on_fma_units(K, k) ? lsum::fma_reciprocal(b) : _mm256_div_pd(one, b);
            acc[k % 4] = _mm256_add_pd(acc[k % 4], t);
            x[k] = _mm256_add_pd(x[k], step);
        }
    }
    double out[4];
    _mm256_storeu_pd(out,
                     _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3])));
    return (out[0] + out[1]) + (out[2] + out[3]);
}

}  // namespace

double divisions_avx2_fma(int64_t terms, int eighths) {
    constexpr double (*kShares[])(int64_t) = {shared<0>, shared<1>, shared<2>, shared<3>, shared<4>,
                                              shared<5>, shared<6>, shared<7>, shared<8>};
    return kShares[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](terms);
}

}  // namespace lsum_bench
