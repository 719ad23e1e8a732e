// SPDX-License-Identifier: BSD-3-Clause
// The 256-bit FMA kernels' steps, for the kernel files that include it:
// avx2_fma.cpp (rcp_ps through single precision) and avx512vl_fma.cpp
// (AVX-512VL's rcp14 on 256-bit vectors), each with the fma_reciprocal its
// own flags give (fma_reciprocal.h). k of every eight vectors get 1/(x*x)
// from the FMA units, correctly rounded; every term has the division's bits
// and goes into the same lane in the same order as in the avx2 kernel, so
// the sums are the same whatever k. Internal linkage (see series.h): each
// file has its own copy, built with its flags.
#ifndef LARGESUM_SRC_KERNELS_AVX2_FMA_STEPS_H
#define LARGESUM_SRC_KERNELS_AVX2_FMA_STEPS_H

#include <immintrin.h>

#include "fma_reciprocal.h"
#include "shares.h"

namespace lsum {

namespace {

// Steps whose squares and seeds start this many steps (one group) ahead of
// their Newton steps and additions. One reciprocal is a chain of about 45
// cycles through single precision; started where it is added, too few are
// in flight, and at 8/8 the kernel ran at 1.25 times this one's time on Zen 5
// (two steps ahead: 1.12; one: no gain).
inline constexpr int kSeedsAhead = 4;

template <int K>
void steps_share_256(double lanes[4], int64_t first, int64_t steps) {
    __m256d acc = _mm256_loadu_pd(lanes);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d eight = _mm256_set1_pd(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    __m256d lo = _mm256_setr_pd(f, f + 1.0, f + 2.0, f + 3.0);
    __m256d hi = _mm256_setr_pd(f + 4.0, f + 5.0, f + 6.0, f + 7.0);
    // Two vectors a step: a group of eight vectors is four steps.
    constexpr int kGroupSteps = kShareGroup / 2;
    static_assert(kGroupSteps % kSeedsAhead == 0, "a step's place in its group repeats");
    int64_t s = 0;
    // The exactness argument holds for round-to-nearest; under another mode
    // every vector takes the division, which follows the mode.
    if (K > 0 && mxcsr_rounds_to_nearest()) {
        const int64_t full = steps - steps % kGroupSteps;
        // A started step: its squares, and their seeds (their quotients, for
        // the divider's vectors, which start early too).
        __m256d b[kSeedsAhead][2], y[kSeedsAhead][2];
        // Step `j` of its group, into slot `slot`.
        auto start = [&](int slot, int j) {
            b[slot][0] = _mm256_mul_pd(lo, lo);
            b[slot][1] = _mm256_mul_pd(hi, hi);
            for (int h = 0; h < 2; ++h)
                y[slot][h] = on_fma_units(K, 2 * j + h) ? reciprocal_seed(b[slot][h])
                                                        : _mm256_div_pd(one, b[slot][h]);
            lo = _mm256_add_pd(lo, eight);
            hi = _mm256_add_pd(hi, eight);
        };
        // Its terms into the lanes, in the order of the steps.
        auto finish = [&](int slot, int j) {
            for (int h = 0; h < 2; ++h)
                acc = _mm256_add_pd(acc, on_fma_units(K, 2 * j + h)
                                             ? reciprocal_finish(b[slot][h], y[slot][h])
                                             : y[slot][h]);
        };
        for (int j = 0; j < kSeedsAhead && j < full; ++j) start(j, j);
        for (; s < full; s += kGroupSteps)
            for (int j = 0; j < kGroupSteps; ++j) {
                finish(j % kSeedsAhead, j);
                if (s + j + kSeedsAhead < full)
                    start(j % kSeedsAhead, (j + kSeedsAhead) % kGroupSteps);
            }
    }
    for (; s < steps; ++s) {
        acc = _mm256_add_pd(acc, _mm256_div_pd(one, _mm256_mul_pd(lo, lo)));
        acc = _mm256_add_pd(acc, _mm256_div_pd(one, _mm256_mul_pd(hi, hi)));
        lo = _mm256_add_pd(lo, eight);
        hi = _mm256_add_pd(hi, eight);
    }
    _mm256_storeu_pd(lanes, acc);
}

}  // namespace

namespace {

// How many of the reciprocals of `b`, or of the squares of x_first onwards,
// differ from the division's: the exhaustive tests' hooks (test_hooks.h).
inline int64_t mismatches_256(const double* b, int64_t n) {
    int64_t bad = 0;
    for (int64_t i = 0; i < n; i += 4) {
        double v[4] = {1.0, 1.0, 1.0, 1.0};
        for (int64_t k = 0; k < 4 && i + k < n; ++k) v[k] = b[i + k];
        const __m256d x = _mm256_loadu_pd(v);
        const __m256d q = _mm256_div_pd(_mm256_set1_pd(1.0), x);
        bad += __builtin_popcount(
            _mm256_movemask_pd(_mm256_cmp_pd(fma_reciprocal(x), q, _CMP_NEQ_UQ)));
    }
    return bad;
}

inline int64_t mismatches_256(int64_t x_first, int64_t count) {
    int64_t bad = 0;
    const __m256d one = _mm256_set1_pd(1.0);
    const double f = static_cast<double>(x_first);
    __m256d x = _mm256_setr_pd(f, f + 1.0, f + 2.0, f + 3.0);
    for (int64_t i = 0; i < count; i += 4) {
        const __m256d b = _mm256_mul_pd(x, x);
        int mask = _mm256_movemask_pd(
            _mm256_cmp_pd(fma_reciprocal(b), _mm256_div_pd(one, b), _CMP_NEQ_UQ));
        if (count - i < 4) mask &= (1 << (count - i)) - 1;
        bad += __builtin_popcount(mask);
        x = _mm256_add_pd(x, _mm256_set1_pd(4.0));
    }
    return bad;
}

}  // namespace

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_AVX2_FMA_STEPS_H
