// SPDX-License-Identifier: BSD-3-Clause
// What the kernel files give the exhaustive tests and nothing else.
#ifndef LARGESUM_SRC_KERNELS_TEST_HOOKS_H
#define LARGESUM_SRC_KERNELS_TEST_HOOKS_H

#include <cstdint>

namespace lsum {

// The FMA kernels' reciprocals against the division: how many of
// 1/b[0..n-1], or of 1/(x*x) for x = x_first .. x_first + count - 1 (exact
// in a double), differ from the quotient.
int64_t reciprocal_mismatches_avx512(const double* b, int64_t n);
int64_t reciprocal_mismatches_avx512(int64_t x_first, int64_t count);
int64_t reciprocal_mismatches_avx2(const double* b, int64_t n);
int64_t reciprocal_mismatches_avx2(int64_t x_first, int64_t count);
int64_t reciprocal_mismatches_avx512vl(const double* b, int64_t n);
int64_t reciprocal_mismatches_avx512vl(int64_t x_first, int64_t count);

// The SVE vector length in bits; only on a CPU with SVE.
int sve_vector_bits();

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_TEST_HOOKS_H
