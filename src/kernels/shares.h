// SPDX-License-Identifier: BSD-3-Clause
// Kernels that share the reciprocals between the divider and the FMA units:
// in each group of eight vectors, k take the Newton reciprocal and the rest
// the division. Included by kernel files compiled with wider ISA flags: only
// constants and functions with internal linkage (see series.h).
#ifndef LARGESUM_SRC_SHARES_H
#define LARGESUM_SRC_SHARES_H

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace lsum {

inline constexpr int kShareGroup = 8;

// Whether vector j (0-based) of a group goes to the FMA units when k of the
// group do: the k are spread evenly, so that divisions stay in flight.
static constexpr bool on_fma_units(int k, int j) {
    return ((j + 1) * k) / kShareGroup != (j * k) / kShareGroup;
}

// The fixed order's other bound: each of its four lanes takes its terms one
// after another, so n terms are also four chains of n/4 dependent additions,
// however wide the vectors that compute the terms. One accumulator here,
// every addition waiting for the one before; the build forbids reassociation,
// so the compiler cannot shorten the chain.
static inline double add_chain(int64_t adds, double step) {
    double acc = 0.0;
    for (int64_t k = 0; k < adds; ++k) acc += step;
    return acc;
}

// The same chain beside a kernel's width of work: beside every addition one
// vector multiply of `Bytes` bits, which slows the chain as that work slows
// the kernel's own chain, whatever the cause: Skylake-SP lowers its clock by
// about a quarter under 512-bit work; Emerald Rapids keeps its clock, but
// its additions take 1.4 times as long beside 512-bit work. Each vector is
// touched once every four additions, so its own latency never binds; the
// factor is 1 at run time, unknown to the compiler, so nothing folds and the
// values stay put; their sum is taken away again (v - v is 0), so the result
// is the chain's.
// (GCC takes a vector size from a template argument only in a class.)
template <int Bytes>
struct WideDoubles {
    typedef double type __attribute__((vector_size(Bytes)));
};

template <int Bytes>
static inline double add_chain_beside(int64_t adds, double step) {
    using Vec = typename WideDoubles<Bytes>::type;
    constexpr int kLanes = Bytes / 8;
    volatile double unknown_one = 1.0;
    Vec v[4], factor;
    for (int l = 0; l < kLanes; ++l) {
        factor[l] = unknown_one;
        for (int j = 0; j < 4; ++j) v[j][l] = 1 + j + l;
    }
    double acc = 0.0;
    for (int64_t k = 0; k < adds / 4; ++k)
        for (Vec& x : v) {
            acc += step;
            x = x * factor;
        }
    for (int64_t k = 0; k < adds % 4; ++k) acc += step;
    const Vec all = (v[0] + v[1]) + (v[2] + v[3]);
    double lanes = 0.0;
    for (int l = 0; l < kLanes; ++l) lanes += all[l];
    return acc + (lanes - lanes);
}

#if defined(__x86_64__) || defined(_M_X64)
// MXCSR's rounding control. The division follows it; the argument that the
// Newton reciprocal rounds as the division does is made for round-to-nearest
// alone, so under another mode the kernels divide throughout.
static inline bool mxcsr_rounds_to_nearest() { return (_mm_getcsr() & 0x6000u) == 0; }
#endif

}  // namespace lsum

#endif  // LARGESUM_SRC_SHARES_H
