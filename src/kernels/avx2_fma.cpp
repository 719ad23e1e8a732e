// SPDX-License-Identifier: BSD-3-Clause
// AVX2 kernel that takes part of its reciprocals off the divider: k of every
// eight vectors get 1/(x*x) from rcp_ps and FMA steps, correctly rounded
// (avx2_fma_steps.h).
#include <immintrin.h>

#include "avx2_fma_steps.h"
#include "kernels.h"
#include "share_floors.h"
#include "test_hooks.h"

namespace lsum {

const StepsFn kAvx2FmaShares[kShareGroup + 1] = {
    steps_share_256<0>, steps_share_256<1>, steps_share_256<2>,
    steps_share_256<3>, steps_share_256<4>, steps_share_256<5>,
    steps_share_256<6>, steps_share_256<7>, steps_share_256<8>};

const FloorFn* const kAvx2FmaTogether = kDividerAndPorts256;
const FloorFn* const kAvx2FmaPorts = kPorts256;

int64_t reciprocal_mismatches_avx2(const double* b, int64_t n) { return mismatches_256(b, n); }
int64_t reciprocal_mismatches_avx2(int64_t x_first, int64_t count) {
    return mismatches_256(x_first, count);
}

}  // namespace lsum
