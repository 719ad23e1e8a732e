// SPDX-License-Identifier: BSD-3-Clause
// The 256-bit FMA kernel on AVX-512VL: the avx2_fma kernel's steps
// (avx2_fma_steps.h) with rcp14 and two Newton steps for the reciprocal,
// which leave the FMA units more room than rcp_ps's round trip through
// single precision; 256-bit vectors keep the core off the clock that 512-bit
// work takes on some Intel CPUs. Same bits as every other kernel.
#include <immintrin.h>

#include "avx2_fma_steps.h"
#include "kernels.h"
#include "share_floors.h"
#include "test_hooks.h"

namespace lsum {

const StepsFn kAvx512VlFmaShares[kShareGroup + 1] = {
    steps_share_256<0>, steps_share_256<1>, steps_share_256<2>,
    steps_share_256<3>, steps_share_256<4>, steps_share_256<5>,
    steps_share_256<6>, steps_share_256<7>, steps_share_256<8>};

// The floors of this file's reciprocal, which the FMA units' loops take.
const FloorFn* const kAvx512VlFmaTogether = kDividerAndPorts256;
const FloorFn* const kAvx512VlFmaPorts = kPorts256;

int64_t reciprocal_mismatches_avx512vl(const double* b, int64_t n) { return mismatches_256(b, n); }
int64_t reciprocal_mismatches_avx512vl(int64_t x_first, int64_t count) {
    return mismatches_256(x_first, count);
}

}  // namespace lsum
