// SPDX-License-Identifier: BSD-3-Clause
// The order of additions and the partition, shared by the OpenMP driver, the
// kernels and the tests. Included by kernel files compiled with wider ISA
// flags, so it pulls in nothing but <cstdint> and defines only functions with
// internal linkage: no inline function from here can leak wide instructions
// into code that runs on every CPU.
#ifndef LARGESUM_SRC_SERIES_H
#define LARGESUM_SRC_SERIES_H

#include <cstdint>

// The order of additions is part of the result; a licence to reassociate would
// let the compiler replace it with one of its own.
#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__)
#error "largesum must be compiled without -ffast-math or -fassociative-math"
#endif

namespace lsum {

// Adds `steps` steps of eight consecutive indices, the first at `first`, into
// the accumulator lanes {first low, first high, second low, second high}:
// lanes k += term(i + k), then lanes k += term(i + 4 + k), step after step.
// The caller guarantees that first + 8 * steps - 1 does not overflow.
using StepsFn = void (*)(double lanes[4], int64_t first, int64_t steps);

// Vector kernels count indices in a double, which equals the converted index
// up to 2^53; block_sum() hands indices above it to steps_generic().
inline constexpr int64_t kExactIndexLimit = int64_t{1} << 53;

// One thread's share of 1..terms under the static schedule.
struct Block {
    int64_t first;
    int64_t count;
};

// One term of the series: the index is squared in double precision, so that
// indices whose integer square overflows still give small positive terms.
static inline double term(int64_t i) {
    const double x = static_cast<double>(i);
    return 1.0 / (x * x);
}

// Contiguous, nearly equal blocks in thread order, the first terms % team
// blocks one longer (OpenMP's static schedule without a chunk size). Empty for
// terms < 1 and for a thread outside 0..team-1.
Block static_block(int64_t terms, int team, int thread);

// Sum of term(first) .. term(first + count - 1) in the fixed order: fewer than
// eight terms one by one; otherwise whole steps of eight into four lanes, the
// lanes folded as (lane0 + lane2) + (lane1 + lane3), then the tail one by one.
double block_sum(StepsFn steps, int64_t first, int64_t count);

}  // namespace lsum

#endif  // LARGESUM_SRC_SERIES_H
