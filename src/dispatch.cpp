// SPDX-License-Identifier: BSD-3-Clause
// Kernel table and choice: the first kernel, in priority order, whose CPU and
// OS features are all present runs, unless a caller picked another.
#include <atomic>
#include <cstring>
#include <iterator>

#include "kernels.h"
#include "largesum.h"

namespace lsum {

namespace {

// Priority order: the first kernel whose features are all present wins.
// clang-format off
constexpr Kernel kKernels[] = {
#if LARGESUM_X86_KERNELS
    {"avx512",  kAvx512f, steps_avx512},
    {"avx2",    kAvx2,    steps_avx2},
    {"sse2",    kSse2,    steps_sse2},
#endif
#if LARGESUM_ARM64_KERNELS
    {"sve",     kSve,     steps_sve},
    {"neon",    kNeon,    steps_neon},
#endif
    {"generic", 0,        steps_generic},
};
// clang-format on
constexpr int kKernelCount = static_cast<int>(std::size(kKernels));

bool supported(const Kernel& k) { return (k.features & ~cpu_features()) == 0; }

const Kernel* automatic() {
    static const Kernel* const best = [] {
        for (const Kernel& k : kKernels)
            if (supported(k)) return &k;
        return &kKernels[kKernelCount - 1];
    }();
    return best;
}

std::atomic<const Kernel*> chosen{nullptr};

}  // namespace

const Kernel* find_kernel(const char* name) {
    if (name == nullptr) return nullptr;
    for (const Kernel& k : kKernels)
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

const Kernel* active_kernel() {
    const Kernel* k = chosen.load(std::memory_order_acquire);
    return k != nullptr ? k : automatic();
}

}  // namespace lsum

using lsum::kKernelCount;
using lsum::kKernels;

extern "C" {

int largesum_kernel_count(void) { return kKernelCount; }

const char* largesum_kernel_name(int index) {
    return index >= 0 && index < kKernelCount ? kKernels[index].name : nullptr;
}

int largesum_kernel_supported(int index) {
    return index >= 0 && index < kKernelCount && lsum::supported(kKernels[index]);
}

const char* largesum_kernel(void) { return lsum::active_kernel()->name; }

int largesum_set_kernel(const char* name) {
    if (name == nullptr) {
        lsum::chosen.store(nullptr, std::memory_order_release);
        return 1;
    }
    const lsum::Kernel* k = lsum::find_kernel(name);
    if (k == nullptr || !lsum::supported(*k)) return 0;
    lsum::chosen.store(k, std::memory_order_release);
    return 1;
}

}  // extern "C"
