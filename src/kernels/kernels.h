// SPDX-License-Identifier: BSD-3-Clause
// What each kernel file defines, for the table (table.cpp): its steps, or for
// an FMA kernel its steps at every share, and the loops that bound it. One
// kernel file per set of compiler flags. Included by kernel files, so it
// holds declarations only (see series.h).
#ifndef LARGESUM_SRC_KERNELS_KERNELS_H
#define LARGESUM_SRC_KERNELS_KERNELS_H

#include <cstdint>

#include "series.h"

namespace lsum {

// A loop that bounds a kernel apart from its fixed order, over `terms` terms;
// its sum only keeps the work alive.
using FloorFn = double (*)(int64_t terms);

void steps_generic(double lanes[4], int64_t first, int64_t steps);
void steps_sse2(double lanes[4], int64_t first, int64_t steps);
void steps_avx2(double lanes[4], int64_t first, int64_t steps);
void steps_avx512(double lanes[4], int64_t first, int64_t steps);
void steps_neon(double lanes[4], int64_t first, int64_t steps);
void steps_sve(double lanes[4], int64_t first, int64_t steps);
// Indexed by the share, 0 to 8 (shares.h).
extern const StepsFn kAvx512FmaShares[];
extern const StepsFn kAvx2FmaShares[];
extern const StepsFn kAvx512VlFmaShares[];

// The divider's loop at each width: the series' divisions into independent
// accumulators (the SSE2 and Advanced SIMD ones are also the generic
// kernel's, which compilers may vectorise to its baseline).
double divisions_generic(int64_t terms);
double divisions_sse2(int64_t terms);
double divisions_avx2(int64_t terms);
double divisions_avx512(int64_t terms);
double divisions_neon(int64_t terms);
double divisions_sve(int64_t terms);
// The add chain of the fixed order at the clock each width runs at, over
// `terms` terms (terms / 4 dependent additions, shares.h): alone, and with
// 256- or 512-bit work beside it.
double add_chain_alone(int64_t terms);
double add_chain_256(int64_t terms);
double add_chain_512(int64_t terms);
// A chain of `loads` dependent loads from L1, alone or with 512-bit FMAs
// beside it (avx512.cpp): a clock that no floating-point port drives.
double load_chain_512(int64_t loads, bool beside);
// The FMA kernels' loops at every share (share_floors.h): the divider and the
// FMA units together, and the FMA units alone.
extern const FloorFn* const kAvx512FmaTogether;
extern const FloorFn* const kAvx512FmaPorts;
extern const FloorFn* const kAvx2FmaTogether;
extern const FloorFn* const kAvx2FmaPorts;
extern const FloorFn* const kAvx512VlFmaTogether;
extern const FloorFn* const kAvx512VlFmaPorts;

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_KERNELS_H
