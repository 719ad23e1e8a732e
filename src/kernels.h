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
};

struct Kernel {
    const char* name;
    uint32_t features;
    StepsFn steps;
};

void steps_generic(double lanes[4], int64_t first, int64_t steps);
void steps_sse2(double lanes[4], int64_t first, int64_t steps);
void steps_avx2(double lanes[4], int64_t first, int64_t steps);
void steps_avx512(double lanes[4], int64_t first, int64_t steps);
void steps_neon(double lanes[4], int64_t first, int64_t steps);
void steps_sve(double lanes[4], int64_t first, int64_t steps);

// The SVE vector length in bits; only on a CPU with SVE.
int sve_vector_bits();

// Each architecture's detection lives in a file of its own.
uint32_t cpu_features();
const Kernel* find_kernel(const char* name);
const Kernel* active_kernel();

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_H
