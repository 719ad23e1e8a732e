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

#if defined(__x86_64__) || defined(_M_X64)
// MXCSR's rounding control. The division follows it; the argument that the
// Newton reciprocal rounds as the division does is made for round-to-nearest
// alone, so under another mode the kernels divide throughout.
static inline bool mxcsr_rounds_to_nearest() { return (_mm_getcsr() & 0x6000u) == 0; }
#endif

}  // namespace lsum

#endif  // LARGESUM_SRC_SHARES_H
