// AArch64: Advanced SIMD is part of the architecture; SVE is there when the
// kernel reports it, which also means that the kernel saves the SVE state.
#include "kernels.h"

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace lsum {

namespace {

uint32_t detect() {
#if defined(__linux__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    uint32_t features = 0;
    // HWCAP_ASIMD and HWCAP_SVE of <asm/hwcap.h>, spelt out so that an older
    // C library's headers do not hide SVE.
    if (hwcap & (1ul << 1)) features |= kNeon;
    if (hwcap & (1ul << 22)) features |= kSve;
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

}  // namespace lsum
