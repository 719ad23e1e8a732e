// SPDX-License-Identifier: BSD-3-Clause
// What the CPU offers and the operating system has enabled, and which CPU it
// is. One file per architecture defines these: x86.cpp, arm.cpp, other.cpp.
#ifndef LARGESUM_SRC_CPU_CPU_H
#define LARGESUM_SRC_CPU_CPU_H

#include <cstdint>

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

uint32_t cpu_features();

// The CPU's vendor string, family and model as CPUID gives them (with their
// extensions, as Linux numbers them); an empty vendor and 0 where the
// architecture has none.
struct CpuIdentity {
    char vendor[13];
    uint32_t family;
    uint32_t model;
};
CpuIdentity cpu_identity();

}  // namespace lsum

#endif  // LARGESUM_SRC_CPU_CPU_H
