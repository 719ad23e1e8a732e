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
static inline Block static_block(int64_t terms, int64_t team, int64_t thread) {
    if (terms < 1 || team < 1 || thread < 0 || thread >= team) return {1, 0};
    // Every product below is at most terms, so nothing overflows near INT64_MAX.
    const int64_t q = terms / team;
    const int64_t r = terms % team;
    if (thread < r) return {1 + (q + 1) * thread, q + 1};
    return {1 + q * thread + r, q};
}

// The portable steps: four scalar lanes, each index converted on its own, so
// exact for every index up to INT64_MAX. The generic kernel, and the order
// that an offload device runs, where no CPU kernel can be called.
static inline void steps_in_order(double lanes[4], int64_t first, int64_t steps) {
    double a0 = lanes[0], a1 = lanes[1], b0 = lanes[2], b1 = lanes[3];
    for (int64_t s = 0; s < steps; ++s) {
        const int64_t i = first + 8 * s;
        a0 += term(i);
        a1 += term(i + 1);
        b0 += term(i + 2);
        b1 += term(i + 3);
        a0 += term(i + 4);
        a1 += term(i + 5);
        b0 += term(i + 6);
        b1 += term(i + 7);
    }
    lanes[0] = a0;
    lanes[1] = a1;
    lanes[2] = b0;
    lanes[3] = b1;
}

// Sum of term(first) .. term(first + count - 1) in the fixed order: fewer than
// eight terms one by one; otherwise whole steps of eight into four lanes by
// `steps(lanes, first, steps)`, the lanes folded as (lane0 + lane2) + (lane1 +
// lane3), then the tail one by one.
template <class Steps>
static inline double sum_in_order(Steps&& steps, int64_t first, int64_t count) {
    double partial = 0.0;
    if (count < 8) {
        for (int64_t k = 0; k < count; ++k) partial += term(first + k);
        return partial;
    }
    double lanes[4] = {partial, 0.0, 0.0, 0.0};
    const int64_t all = count / 8;
    steps(lanes, first, all);
    partial = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    // Computed only when a tail exists: first + 8 * all may be INT64_MAX + 1.
    if (const int64_t rest = count % 8; rest > 0) {
        const int64_t tail = first + 8 * all;
        for (int64_t k = 0; k < rest; ++k) partial += term(tail + k);
    }
    return partial;
}

// sum_in_order() with a kernel's steps (see block_sum in series.cpp).
double block_sum(StepsFn steps, int64_t first, int64_t count);

}  // namespace lsum

#endif  // LARGESUM_SRC_SERIES_H
