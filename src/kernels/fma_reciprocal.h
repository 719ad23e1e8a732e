// SPDX-License-Identifier: BSD-3-Clause
// 1/b on the FMA units, correctly rounded, for b = fl(x*x) with x an integer
// in 1..2^53, under round-to-nearest: the FMA kernels and the sweep's floor
// loops share these. Each is compiled only where its instructions are enabled
// (a kernel file's own flags), and has internal linkage (see series.h).
//
// Why exact: y comes within 2^-56(1 + 2^-23) of 1/b, under 1/8 unit in the
// last place; r = 1 - b*y is then exact, and the final FMA rounds
// 1/b - b(y - 1/b)^2, which can fall on the other side of a rounding midpoint
// only when b's significand is all ones (Markstein). No fl(x*x) with x an
// integer below 2^63 has one: tests/reciprocal_test.cpp checks every
// candidate, and every square up to 2^32 against the division.
#ifndef LARGESUM_SRC_FMA_RECIPROCAL_H
#define LARGESUM_SRC_FMA_RECIPROCAL_H

#include <immintrin.h>

namespace lsum {

// Each reciprocal comes in two stages, its seed and the FMA steps that
// finish it, so that a kernel can start a vector's seed steps ahead of its
// Newton steps: fma_reciprocal(b) is reciprocal_finish(b, reciprocal_seed(b)),
// the same operations in the same order, so the same bits.
#if defined(__AVX512F__)
// rcp14 is within 2^-14; two Newton steps, then the final step.
static inline __m512d reciprocal_seed(__m512d b) {
    // The zero-masking form: GCC 12's plain one merges into an undefined
    // vector, which -Wmaybe-uninitialized reports.
    return _mm512_maskz_rcp14_pd(0xff, b);
}
static inline __m512d reciprocal_finish(__m512d b, __m512d y) {
    const __m512d one = _mm512_set1_pd(1.0);
    y = _mm512_fmadd_pd(y, _mm512_fnmadd_pd(b, y, one), y);
    y = _mm512_fmadd_pd(y, _mm512_fnmadd_pd(b, y, one), y);
    return _mm512_fmadd_pd(_mm512_fnmadd_pd(b, y, one), y, y);
}
static inline __m512d fma_reciprocal(__m512d b) { return reciprocal_finish(b, reciprocal_seed(b)); }
#endif

#if defined(__AVX512VL__)
// On 256-bit vectors, as the 512-bit one: rcp14, two Newton steps, the final step.
static inline __m256d reciprocal_seed(__m256d b) { return _mm256_maskz_rcp14_pd(0xf, b); }
static inline __m256d reciprocal_finish(__m256d b, __m256d y) {
    const __m256d one = _mm256_set1_pd(1.0);
    y = _mm256_fmadd_pd(y, _mm256_fnmadd_pd(b, y, one), y);
    y = _mm256_fmadd_pd(y, _mm256_fnmadd_pd(b, y, one), y);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(b, y, one), y, y);
}
#elif defined(__AVX2__) && defined(__FMA__)
// rcp_ps through single precision (which holds every b below 2^126; the
// kernels never see one above 2^106) is within 1.5 * 2^-12; one Newton step,
// the factor 1 + e + e^2, then the final step.
static inline __m256d reciprocal_seed(__m256d b) {
    return _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(b)));
}
static inline __m256d reciprocal_finish(__m256d b, __m256d y) {
    const __m256d one = _mm256_set1_pd(1.0);
    y = _mm256_fmadd_pd(y, _mm256_fnmadd_pd(b, y, one), y);
    const __m256d e = _mm256_fnmadd_pd(b, y, one);
    y = _mm256_fmadd_pd(y, _mm256_fmadd_pd(e, e, e), y);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(b, y, one), y, y);
}
#endif
#if defined(__AVX2__) && defined(__FMA__)
static inline __m256d fma_reciprocal(__m256d b) { return reciprocal_finish(b, reciprocal_seed(b)); }
#endif

}  // namespace lsum

#endif  // LARGESUM_SRC_FMA_RECIPROCAL_H
