// SPDX-License-Identifier: BSD-3-Clause
// The kernel table's pieces: what each kernel needs of the CPU and the OS,
// the kernels themselves, and the choice among them. Included by kernel
// files, so it holds declarations only (see series.h).
#ifndef LARGESUM_SRC_KERNELS_H
#define LARGESUM_SRC_KERNELS_H

#include <cstdint>

#include "series.h"

namespace lsum {

// CPU and OS support that a kernel needs (bit set).
enum Feature : uint32_t {
    kSse2 = 1u << 0,
    kAvx2 = 1u << 1,     // AVX and AVX2, with YMM state enabled by the OS
    kAvx512f = 1u << 2,  // AVX-512F, with opmask and ZMM state enabled by the OS
    kNeon = 1u << 3,     // AArch64 Advanced SIMD
    kSve = 1u << 4,      // AArch64 SVE, at any vector length
    kFma = 1u << 5,      // FMA3, with YMM state enabled by the OS
};

// A loop that bounds a kernel apart from its fixed order (share_floors.h);
// its sum only keeps the work alive.
using FloorFn = double (*)(int64_t terms);

// A kernel has one steps function, or, when it shares its reciprocals
// between the divider and the FMA units, one per share: shares[k] sends k of
// every eight vectors to the FMA units (0: all divided), and floors[k] is the
// divider and the ports alone at that share. Which share runs is chosen once
// per process (chosen_share()); kernel_steps() gives the one to call.
struct Kernel {
    const char* name;
    uint32_t features;
    StepsFn steps;
    const StepsFn* shares;
    const FloorFn* floors;
};

void steps_generic(double lanes[4], int64_t first, int64_t steps);
void steps_sse2(double lanes[4], int64_t first, int64_t steps);
void steps_avx2(double lanes[4], int64_t first, int64_t steps);
void steps_avx512(double lanes[4], int64_t first, int64_t steps);
void steps_neon(double lanes[4], int64_t first, int64_t steps);
void steps_sve(double lanes[4], int64_t first, int64_t steps);
extern const StepsFn kAvx512FmaShares[];
extern const StepsFn kAvx2FmaShares[];
extern const FloorFn* const kAvx512FmaFloors;
extern const FloorFn* const kAvx2FmaFloors;

// The FMA kernels' reciprocals against the division, for the exhaustive
// tests: how many of 1/b[0..n-1], or of 1/(x*x) for x = x_first ..
// x_first + count - 1 (exact in a double), differ from the quotient.
int64_t reciprocal_mismatches_avx512(const double* b, int64_t n);
int64_t reciprocal_mismatches_avx512(int64_t x_first, int64_t count);
int64_t reciprocal_mismatches_avx2(const double* b, int64_t n);
int64_t reciprocal_mismatches_avx2(int64_t x_first, int64_t count);

// The SVE vector length in bits; only on a CPU with SVE.
int sve_vector_bits();

// Each architecture's detection lives in a file of its own.
uint32_t cpu_features();
const Kernel* find_kernel(const char* name);
const Kernel* active_kernel();
// Where a kernel's share came from: none (a division kernel, or a use under
// another rounding mode before any under round-to-nearest), the table of
// measured CPU families, the model of its floors, the timing of its shares,
// or the caller.
enum class ShareSource { kNone, kTable, kModel, kTiming, kCaller };
struct ChosenShare {
    int eighths;
    ShareSource source;
};
// How many of every eight vectors `k` sends to the FMA units, chosen at the
// first call for a kernel with shares (0 for the others), and why.
ChosenShare chosen_share(const Kernel* k);
int kernel_share(const Kernel* k);
StepsFn kernel_steps(const Kernel* k);
// Whether this thread rounds to nearest, which the FMA kernels need to give
// the division's bits.
bool rounds_to_nearest();
// The share measured for `kernel` on this CPU's family, or -1 where none was.
int measured_share(const char* kernel);
// The share that the model gives from the kernel's floors at every share
// and the add chain, measured here: model_share() measures, share_from_floors()
// decides (seconds for the same terms in each).
int model_share(const FloorFn* floors);
int share_from_floors(const double floors[], double add_chain);
// The share that a short timing of shares[0..8] finds fastest.
int time_shares(const StepsFn* shares);

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_H
