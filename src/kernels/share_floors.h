// SPDX-License-Identifier: BSD-3-Clause
// The loops that bound an FMA kernel at share k, apart from its fixed order:
// the series' reciprocals with k of every eight vectors on the FMA units and
// the rest on the divider, into four independent accumulators, so that only
// the divider and the ports bound them (the add chain is shares.h's). The
// library chooses a share from them; the sweep measures its floors with them.
// The ports' loop is the same with each division replaced by a multiply by
// 0.5 (which the compiler cannot drop, as it would one by 1.0): the FMA
// units' work alone, each division's issue counted as one operation.
// Compiled under each includer's own flags, so internal linkage only (see
// series.h).
#ifndef LARGESUM_SRC_SHARE_FLOORS_H
#define LARGESUM_SRC_SHARE_FLOORS_H

#include <cstdint>

#include "fma_reciprocal.h"
#include "shares.h"

namespace lsum {
namespace {

#if defined(__AVX512F__)
// Eight-lane vectors; k = 0 is the divider alone.
template <int K, bool Divide = true>
double divider_and_ports_512(int64_t terms) {
    const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    const __m512d step = _mm512_set1_pd(8.0 * kShareGroup);
    const __m512d lanes = _mm512_setr_pd(1, 2, 3, 4, 5, 6, 7, 8);
    __m512d x[kShareGroup], acc[4];
    for (int k = 0; k < kShareGroup; ++k) x[k] = _mm512_add_pd(lanes, _mm512_set1_pd(8.0 * k));
    for (__m512d& a : acc) a = _mm512_setzero_pd();
    for (int64_t s = 0; s < terms / (8 * kShareGroup); ++s) {
        for (int k = 0; k < kShareGroup; ++k) {
            const __m512d b = _mm512_mul_pd(x[k], x[k]);
            const __m512d t = on_fma_units(K, k) ? fma_reciprocal(b)
                              : Divide           ? _mm512_div_pd(one, b)
                                                 : _mm512_mul_pd(half, b);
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

constexpr double (*kDividerAndPorts512[kShareGroup + 1])(int64_t) = {
    divider_and_ports_512<0>, divider_and_ports_512<1>, divider_and_ports_512<2>,
    divider_and_ports_512<3>, divider_and_ports_512<4>, divider_and_ports_512<5>,
    divider_and_ports_512<6>, divider_and_ports_512<7>, divider_and_ports_512<8>};

constexpr double (*kPorts512[kShareGroup + 1])(int64_t) = {
    divider_and_ports_512<0, false>, divider_and_ports_512<1, false>,
    divider_and_ports_512<2, false>, divider_and_ports_512<3, false>,
    divider_and_ports_512<4, false>, divider_and_ports_512<5, false>,
    divider_and_ports_512<6, false>, divider_and_ports_512<7, false>,
    divider_and_ports_512<8, false>};
#endif

#if defined(__AVX2__) && defined(__FMA__)
// Four-lane vectors.
template <int K, bool Divide = true>
double divider_and_ports_256(int64_t terms) {
    const __m256d one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    const __m256d step = _mm256_set1_pd(4.0 * kShareGroup);
    const __m256d lanes = _mm256_setr_pd(1, 2, 3, 4);
    __m256d x[kShareGroup], acc[4];
    for (int k = 0; k < kShareGroup; ++k) x[k] = _mm256_add_pd(lanes, _mm256_set1_pd(4.0 * k));
    for (__m256d& a : acc) a = _mm256_setzero_pd();
    for (int64_t s = 0; s < terms / (4 * kShareGroup); ++s) {
        for (int k = 0; k < kShareGroup; ++k) {
            const __m256d b = _mm256_mul_pd(x[k], x[k]);
            const __m256d t = on_fma_units(K, k) ? fma_reciprocal(b)
                              : Divide           ? _mm256_div_pd(one, b)
                                                 : _mm256_mul_pd(half, b);
            acc[k % 4] = _mm256_add_pd(acc[k % 4], t);
            x[k] = _mm256_add_pd(x[k], step);
        }
    }
    double out[4];
    _mm256_storeu_pd(out,
                     _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3])));
    return (out[0] + out[1]) + (out[2] + out[3]);
}

constexpr double (*kDividerAndPorts256[kShareGroup + 1])(int64_t) = {
    divider_and_ports_256<0>, divider_and_ports_256<1>, divider_and_ports_256<2>,
    divider_and_ports_256<3>, divider_and_ports_256<4>, divider_and_ports_256<5>,
    divider_and_ports_256<6>, divider_and_ports_256<7>, divider_and_ports_256<8>};

constexpr double (*kPorts256[kShareGroup + 1])(int64_t) = {
    divider_and_ports_256<0, false>, divider_and_ports_256<1, false>,
    divider_and_ports_256<2, false>, divider_and_ports_256<3, false>,
    divider_and_ports_256<4, false>, divider_and_ports_256<5, false>,
    divider_and_ports_256<6, false>, divider_and_ports_256<7, false>,
    divider_and_ports_256<8, false>};
#endif

}  // namespace
}  // namespace lsum

#endif  // LARGESUM_SRC_SHARE_FLOORS_H
