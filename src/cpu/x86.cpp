// SPDX-License-Identifier: BSD-3-Clause
// x86-64: what the CPU offers and the operating system has enabled: CPUID
// feature bits, then XCR0 for the register state that AVX and AVX-512 need
// saved.
#include <cstring>

#include "cpu.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace lsum {

namespace {

// The order of the members matters: read_identity() copies all 16 bytes as brand text, which runs
// EAX, EBX, ECX, EDX.
struct Regs {
    uint32_t a, b, c, d;
};

// Does not check that the CPU has the leaf; callers first compare it with the highest leaf, which
// leaf 0 (or 0x80000000) returns in EAX.
Regs cpuid(uint32_t leaf, uint32_t subleaf) {
    Regs r{};
#if defined(_MSC_VER) && !defined(__clang__)
    int v[4];
    __cpuidex(v, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
         static_cast<uint32_t>(v[3])};
#else
    __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
#endif
    return r;
}

// Only valid once CPUID has reported OSXSAVE.
uint64_t xcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
#endif
}

constexpr bool has(uint32_t reg, int bit) { return (reg >> bit) & 1u; }

uint32_t detect() {
    const uint32_t max_leaf = cpuid(0, 0).a;
    if (max_leaf < 1) return 0;
    const Regs l1 = cpuid(1, 0);
    uint32_t features = 0;
    if (has(l1.d, 26)) features |= kSse2;
    // Must come before xcr0(): XGETBV faults as an invalid opcode unless the OS has set OSXSAVE.
    if (!has(l1.c, 27) || !has(l1.c, 28)) return features;  // OSXSAVE, AVX
    const uint64_t xcr = xcr0();
    // All the bits of a mask must be set: an XCR0 of 0x7 passes here, but gives 0x6 under 0xe6, so
    // the AVX-512 features stay off.
    const bool os_ymm = (xcr & 0x6) == 0x6;    // XMM and YMM state
    const bool os_zmm = (xcr & 0xe6) == 0xe6;  // and opmask, ZMM_Hi256, Hi16_ZMM
    if (max_leaf < 7) return features;
    const Regs l7 = cpuid(7, 0);
    if (os_ymm && has(l1.c, 12)) features |= kFma;
    if (os_ymm && has(l7.b, 5)) features |= kAvx2;
    if (os_zmm && has(l7.b, 16)) features |= kAvx512f;
    if (os_zmm && has(l7.b, 31)) features |= kAvx512vl;
    return features;
}

}  // namespace

uint32_t cpu_features() {
    static const uint32_t features = detect();
    return features;
}

namespace {

// Strips the spaces at both ends; text that is empty or all spaces becomes nullopt.
std::optional<std::string> text_or_empty(const char* text) {
    std::string t(text);
    const size_t first = t.find_first_not_of(' '), last = t.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    return t.substr(first, last - first + 1);
}

CpuIdentity read_identity() {
    CpuIdentity id;
    const Regs l0 = cpuid(0, 0);
    char vendor[13] = {};
    // The vendor's twelve letters come in the order EBX, EDX, ECX; the thirteenth byte stays zero
    // and ends the string.
    std::memcpy(vendor, &l0.b, 4);
    std::memcpy(vendor + 4, &l0.d, 4);
    std::memcpy(vendor + 8, &l0.c, 4);
    id.vendor = text_or_empty(vendor);
    if (l0.a >= 1) {
        const uint32_t signature = cpuid(1, 0).a;
        uint32_t family = (signature >> 8) & 0xf, model = (signature >> 4) & 0xf;
        // Runs before the next line changes `family`, since both tests need the base value.
        // Signature 0x00A20F12 has base family 0xf and model 1: the model becomes 1 + 0x20 = 0x21,
        // the family 0xf + 0xa = 0x19, the stepping 2.
        if (family == 0x6 || family == 0xf) model += ((signature >> 16) & 0xf) << 4;
        if (family == 0xf) family += (signature >> 20) & 0xff;
        id.family = family;
        id.model = model;
        id.stepping = signature & 0xf;
    }
    // The brand string, where the CPU has its three leaves.
    if (cpuid(0x80000000u, 0).a >= 0x80000004u) {
        // Three leaves of 16 bytes, and a zero that ends the text even when all 48 are used.
        char brand[49] = {};
        for (uint32_t leaf = 0; leaf < 3; ++leaf) {
            const Regs r = cpuid(0x80000002u + leaf, 0);
            std::memcpy(brand + 16 * leaf, &r, 16);
        }
        id.brand = text_or_empty(brand);
    }
    return id;
}

}  // namespace

const CpuIdentity& cpu_identity() {
    static const CpuIdentity id = read_identity();
    return id;
}

}  // namespace lsum
