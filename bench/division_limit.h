// SPDX-License-Identifier: BSD-3-Clause
// The hardware limits that the kernels are measured against: loops of nothing
// but the series' divisions, 1/(x*x), at each kernel's vector width, with
// independent accumulators so that only the divider bounds them; and a chain
// of dependent additions, which bounds the fixed order's four lanes.
#ifndef LARGESUM_BENCH_DIVISION_LIMIT_H
#define LARGESUM_BENCH_DIVISION_LIMIT_H

#include <cstdint>

namespace lsum_bench {

// Each adds 1/(x*x) for x = 1 .. terms, rounded down to whole unrolled
// blocks, in no particular order; the sum only keeps the work alive.
double divisions_generic(int64_t terms);
double divisions_sse2(int64_t terms);
double divisions_avx2(int64_t terms);
double divisions_avx512(int64_t terms);
double divisions_neon(int64_t terms);
double divisions_sve(int64_t terms);

// The loops above with `eighths` of every eight vectors on the FMA units
// (the FMA kernels' reciprocal) and the rest on the divider: the fastest
// that the two together allow at the share an FMA kernel chose.
double divisions_avx512_fma(int64_t terms, int eighths);
double divisions_avx2_fma(int64_t terms, int eighths);

// The same with each division replaced by a multiply: the FMA units' work at
// that share without the divider.
double ports_avx512_fma(int64_t terms, int eighths);
double ports_avx2_fma(int64_t terms, int eighths);

// `adds` additions of `step` into one accumulator, each waiting for the last.
double add_chain(int64_t adds, double step);

}  // namespace lsum_bench

#endif  // LARGESUM_BENCH_DIVISION_LIMIT_H
