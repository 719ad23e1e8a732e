// SPDX-License-Identifier: BSD-3-Clause
// AVX-512 kernel: one 512-bit division gives the eight terms of a step; its
// halves go into the four-lane accumulator one after the other, which keeps
// the two-lane kernel's order of additions.
#include <immintrin.h>

#include "kernels.h"

// GCC 12's extract intrinsics pass an undefined vector as the merge source,
// which -Wmaybe-uninitialized reports; no lane of it is ever used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lsum {

void steps_avx512(double lanes[4], int64_t first, int64_t steps) {
    __m256d acc = _mm256_loadu_pd(lanes);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d eight = _mm512_set1_pd(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    __m512d x = _mm512_add_pd(_mm512_set1_pd(f), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    for (int64_t s = 0; s < steps; ++s) {
        const __m512d t = _mm512_div_pd(one, _mm512_mul_pd(x, x));
        acc = _mm256_add_pd(acc, _mm512_castpd512_pd256(t));
        acc = _mm256_add_pd(acc, _mm512_extractf64x4_pd(t, 1));
        x = _mm512_add_pd(x, eight);
    }
    _mm256_storeu_pd(lanes, acc);
}

}  // namespace lsum
