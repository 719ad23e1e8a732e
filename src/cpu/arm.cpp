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

// Linux's reading of MIDR, as text; the FMA kernels' table of shares never
// asks (AArch64 has no FMA kernel), the records do.
const CpuIdentity& cpu_identity() {
    static const CpuIdentity id = [] {
        const auto text = [](const std::string& t) {
            return t.empty() ? CpuNumber{} : CpuNumber{t};
        };
        const auto optional = [](const std::string& t) {
            return t.empty() ? std::nullopt : std::optional<std::string>(t);
        };
        CpuIdentity i;
        i.vendor = optional(cpuinfo("CPU implementer"));
        i.brand = optional(cpuinfo("model name"));
        i.family = text(cpuinfo("CPU architecture"));
        i.model = text(cpuinfo("CPU part"));
        const std::string variant = cpuinfo("CPU variant"), revision = cpuinfo("CPU revision");
        i.stepping = text(variant.empty() || revision.empty() ? "" : variant + "r" + revision);
        return i;
    }();
    return id;
}

}  // namespace lsum
