// SPDX-License-Identifier: BSD-3-Clause
// What the CPU offers and the operating system has enabled, and which CPU it
// is. One file per architecture defines these: x86.cpp, arm.cpp, other.cpp;
// cpuinfo.cpp reads Linux's /proc/cpuinfo for them.
#ifndef LARGESUM_SRC_CPU_CPU_H
#define LARGESUM_SRC_CPU_CPU_H

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "largesum.h"  // LARGESUM_API: the front ends' records read the identity too

namespace lsum {

// CPU and OS support that a kernel needs (bit set).
enum Feature : uint32_t {
    kSse2 = 1u << 0,
    kAvx2 = 1u << 1,      // AVX and AVX2, with YMM state enabled by the OS
    kAvx512f = 1u << 2,   // AVX-512F, with opmask and ZMM state enabled by the OS
    kNeon = 1u << 3,      // AArch64 Advanced SIMD
    kSve = 1u << 4,       // AArch64 SVE, at any vector length
    kFma = 1u << 5,       // FMA3, with YMM state enabled by the OS
    kAvx512vl = 1u << 6,  // AVX-512VL (EVEX on 128- and 256-bit vectors), with the AVX-512 state
};

uint32_t cpu_features();

// One of a CPU's identifying numbers: CPUID's on x86-64, the text that Linux
// reads from MIDR on ARM, or unknown.
using CpuNumber = std::variant<std::monostate, uint32_t, std::string>;

// What tells one CPU design and revision from another where the brand string
// does not (a hypervisor's "Intel(R) Xeon(R) Processor"): on x86-64 CPUID's
// vendor, family, model and stepping (with their extensions, as Linux and
// the vendors' manuals number them) and brand string; on ARM the
// implementer, architecture, part and variant/revision, and the model name,
// as Linux reports them. Empty where the system does not say.
struct CpuIdentity {
    std::optional<std::string> vendor, brand;
    CpuNumber family, model, stepping;
};

// Read at the first call, then the same for the process.
LARGESUM_API const CpuIdentity& cpu_identity();

// The value of the first "key : value" line of Linux's /proc/cpuinfo whose
// key is `key`, or empty (elsewhere, and under Wine, always empty).
LARGESUM_API std::string cpuinfo(const char* key);

// `n` as CPUID's number, or nullopt where the CPU has none.
inline std::optional<uint32_t> cpu_number(const CpuNumber& n) {
    if (const uint32_t* number = std::get_if<uint32_t>(&n)) return *number;
    return std::nullopt;
}

}  // namespace lsum

#endif  // LARGESUM_SRC_CPU_CPU_H
