// SPDX-License-Identifier: BSD-3-Clause
// AVX-512 kernels: one 512-bit division gives the eight terms of a step; its
// halves go into the four-lane accumulator one after the other, which keeps
// the two-lane kernel's order of additions. The avx512_fma kernel takes part
// of its reciprocals off the divider: k of every eight vectors get 1/(x*x)
// from rcp14 and FMA steps, correctly rounded, so that the divider and the
// FMA units work side by side. Every term has the division's bits and goes
// into the same lane in the same order, so the sums are the same whatever k;
// the avx512 kernel is k = 0.
#include <immintrin.h>

#include "fma_reciprocal.h"
#include "kernels.h"
#include "share_floors.h"
#include "shares.h"
#include "test_hooks.h"

// GCC 12's extract intrinsics pass an undefined vector as the merge source,
// which -Wmaybe-uninitialized reports; no lane of it is ever used.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lsum {

namespace {

template <int K>
void steps_share(double lanes[4], int64_t first, int64_t steps) {
    __m256d acc = _mm256_loadu_pd(lanes);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d eight = _mm512_set1_pd(8.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    const double f = static_cast<double>(first);
    __m512d x = _mm512_add_pd(_mm512_set1_pd(f), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    auto step = [&](bool fma) {
        const __m512d b = _mm512_mul_pd(x, x);
        const __m512d t = fma ? fma_reciprocal(b) : _mm512_div_pd(one, b);
        acc = _mm256_add_pd(acc, _mm512_castpd512_pd256(t));
        acc = _mm256_add_pd(acc, _mm512_extractf64x4_pd(t, 1));
        x = _mm512_add_pd(x, eight);
    };
    int64_t s = 0;
    // The exactness argument holds for round-to-nearest; under another mode
    // every vector takes the division, which follows the mode.
    if (K > 0 && mxcsr_rounds_to_nearest()) {
        for (; s + kShareGroup <= steps; s += kShareGroup)
            for (int j = 0; j < kShareGroup; ++j) step(on_fma_units(K, j));
    }
    for (; s < steps; ++s) step(false);
    _mm256_storeu_pd(lanes, acc);
}

}  // namespace

void steps_avx512(double lanes[4], int64_t first, int64_t steps) {
    steps_share<0>(lanes, first, steps);
}

const StepsFn kAvx512FmaShares[kShareGroup + 1] = {steps_share<0>, steps_share<1>, steps_share<2>,
                                                   steps_share<3>, steps_share<4>, steps_share<5>,
                                                   steps_share<6>, steps_share<7>, steps_share<8>};

// The divider's floor at this width: the FMA kernel's loop at share 0.
double divisions_avx512(int64_t terms) { return divider_and_ports_512<0>(terms); }

double add_chain_512(int64_t terms) { return add_chain_beside<64>(terms / 4, 0x1p-60); }

// Loads that each wait for the one before, from one cell of L1 that holds
// its own address: only the load ports work, so the time per load follows
// the core's clock alone. With `beside`, two independent 512-bit FMAs go
// with each load, as much 512-bit work as lowers Skylake-SP's clock.
double load_chain_512(int64_t loads, bool beside) {
    static void* cell = nullptr;
    cell = &cell;
    void* p = cell;
    const __m512d a = _mm512_set1_pd(0.5), b = _mm512_set1_pd(1.0);
    __m512d c0 = _mm512_set1_pd(0.25), c1 = _mm512_set1_pd(0.75);
    for (int64_t i = 0; i < loads; ++i) {
        p = *static_cast<void* volatile*>(p);
        if (beside) {
            c0 = _mm512_fmadd_pd(c0, a, b);
            c1 = _mm512_fmadd_pd(c1, a, b);
        }
    }
    double out[8];
    _mm512_storeu_pd(out, _mm512_add_pd(c0, c1));
    return p == nullptr ? 0.0 : out[0];
}

const FloorFn* const kAvx512FmaTogether = kDividerAndPorts512;
const FloorFn* const kAvx512FmaPorts = kPorts512;

int64_t reciprocal_mismatches_avx512(const double* b, int64_t n) {
    int64_t bad = 0;
    for (int64_t i = 0; i < n; i += 8) {
        const __mmask8 live = static_cast<__mmask8>(n - i >= 8 ? 0xff : (1u << (n - i)) - 1);
        const __m512d v = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), live, b + i);
        const __m512d q = _mm512_div_pd(_mm512_set1_pd(1.0), v);
        bad += __builtin_popcount(_mm512_mask_cmp_pd_mask(live, fma_reciprocal(v), q, _CMP_NEQ_UQ));
    }
    return bad;
}

int64_t reciprocal_mismatches_avx512(int64_t x_first, int64_t count) {
    int64_t bad = 0;
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d x = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(x_first)),
                              _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    for (int64_t i = 0; i < count; i += 8) {
        const __mmask8 live =
            static_cast<__mmask8>(count - i >= 8 ? 0xff : (1u << (count - i)) - 1);
        const __m512d b = _mm512_mul_pd(x, x);
        bad += __builtin_popcount(
            _mm512_mask_cmp_pd_mask(live, fma_reciprocal(b), _mm512_div_pd(one, b), _CMP_NEQ_UQ));
        x = _mm512_add_pd(x, _mm512_set1_pd(8.0));
    }
    return bad;
}

}  // namespace lsum
