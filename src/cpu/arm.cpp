// SPDX-License-Identifier: BSD-3-Clause
// AArch64: Advanced SIMD is part of the architecture; SVE is there when the
// kernel reports it, which also means that the kernel saves the SVE state.
#include "cpu.h"

#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
// Named by <asm/hwcap.h> since Linux 3.7 and 4.11; spelt out for older
// headers, so that they do not hide SVE from a newer kernel.
#ifndef HWCAP_ASIMD
#define HWCAP_ASIMD (1ul << 1)
#endif
#ifndef HWCAP_SVE
#define HWCAP_SVE (1ul << 22)
#endif
#endif

namespace lsum {

namespace {

uint32_t detect() {
#if defined(__linux__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    uint32_t features = 0;
    if (hwcap & HWCAP_ASIMD) features |= kNeon;
    if (hwcap & HWCAP_SVE) features |= kSve;
    return features;
#else
    // Elsewhere (macOS, Windows) only Advanced SIMD is assumed.
    return kNeon;
#endif
}

}  // namespace

uint32_t cpu_features() {
    static const uint32_t features = detect();
    return features;
}

// Only the FMA kernels' table of shares asks, and AArch64 has no FMA kernel.
CpuIdentity cpu_identity() { return {}; }

}  // namespace lsum
