// SPDX-License-Identifier: BSD-3-Clause
// Eight-lane division loops with four independent accumulators: the divider
// alone (k = 0), and the divider beside the FMA units at an FMA kernel's
// share of k vectors in eight.
#include <immintrin.h>

#include "division_limit.h"
#include "fma_reciprocal.h"
#include "shares.h"

namespace lsum_bench {

namespace {

template <int K>
double shared(int64_t terms) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d step = _mm512_set1_pd(8.0 * lsum::kShareGroup);
    const __m512d lanes = _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8);
    __m512d x[lsum::kShareGroup], acc[4];
    for (int k = 0; k < lsum::kShareGroup; ++k)
        x[k] = _mm512_add_pd(lanes, _mm512_set1_pd(8.0 * k));
    for (__m512d& a : acc) a = _mm512_setzero_pd();
    for (int64_t s = 0; s < terms / (8 * lsum::kShareGroup); ++s) {
        for (int k = 0; k < lsum::kShareGroup; ++k) {
            const __m512d b = _mm512_mul_pd(x[k], x[k]);
            const __m512d t =
                lsum::on_fma_units(K, k) ? lsum::fma_reciprocal(b) : _mm512_div_pd(one, b);
            acc[k % 4] = _mm512_add_pd(acc[k % 4], t);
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

}  // namespace

double divisions_avx512(int64_t terms) { return shared<0>(terms); }

double divisions_avx512_fma(int64_t terms, int eighths) {
    constexpr double (*kShares[])(int64_t) = {shared<0>, shared<1>, shared<2>, shared<3>, shared<4>,
                                              shared<5>, shared<6>, shared<7>, shared<8>};
    return kShares[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](terms);
}

}  // namespace lsum_bench
