// SPDX-License-Identifier: BSD-3-Clause
// AVX2 kernel: four doubles per operation; one four-lane accumulator
// {first low, first high, second low, second high} takes indices i..i+3, then
// i+4..i+7, which is the two-lane kernel's order of additions.
#include <immintrin.h>

#include "kernels.h"
#include "shares.h"

namespace lsum {

void steps_avx2(double lanes[4], int64_t first, int64_t steps) {
    __m256d acc = _mm256_loadu_pd(lanes);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d eight = _mm256_set1_pd(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    __m256d lo = _mm256_setr_pd(f, f + 1.0, f + 2.0, f + 3.0);
    __m256d hi = _mm256_setr_pd(f + 4.0, f + 5.0, f + 6.0, f + 7.0);
    for (int64_t s = 0; s < steps; ++s) {
        acc = _mm256_add_pd(acc, _mm256_div_pd(one, _mm256_mul_pd(lo, lo)));
        acc = _mm256_add_pd(acc, _mm256_div_pd(one, _mm256_mul_pd(hi, hi)));
        lo = _mm256_add_pd(lo, eight);
        hi = _mm256_add_pd(hi, eight);
    }
    _mm256_storeu_pd(lanes, acc);
}

double add_chain_256(int64_t terms) { return add_chain_beside<32>(terms / 4, 0x1p-60); }

// The divider's floor at this width: the series' divisions alone, into four
// independent accumulators, so that no chain of additions bounds them.
double divisions_avx2(int64_t terms) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d step = _mm256_set1_pd(16.0);
    __m256d x[4] = {_mm256_setr_pd(1, 2, 3, 4), _mm256_setr_pd(5, 6, 7, 8),
                    _mm256_setr_pd(9, 10, 11, 12), _mm256_setr_pd(13, 14, 15, 16)};
    __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                      _mm256_setzero_pd()};
    for (int64_t s = 0; s < terms / 16; ++s) {
        for (int k = 0; k < 4; ++k) {
            acc[k] = _mm256_add_pd(acc[k], _mm256_div_pd(one, _mm256_mul_pd(x[k], x[k])));
            x[k] = _mm256_add_pd(x[k], step);
        }
    }
    double out[4];
    _mm256_storeu_pd(out,
                     _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3])));
    return (out[0] + out[1]) + (out[2] + out[3]);
}

}  // namespace lsum
