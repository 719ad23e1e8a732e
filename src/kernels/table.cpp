// SPDX-License-Identifier: BSD-3-Clause
// The kernel table and the choice: the first kernel, in priority order, whose
// CPU and OS features are all present runs, unless a caller picked another.
// A new kernel is one line here, its file and its line in src/CMakeLists.txt.
#include "table.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "cpu/cpu.h"
#include "largesum.h"
#include "share.h"

namespace lsum {

namespace {

// The generic kernel is compiled for the CPU's baseline, which compilers may
// vectorise to: its divider's floor is the two-lane loop of SSE2 or Advanced
// SIMD there.
#if LARGESUM_X86_KERNELS
constexpr FloorFn kBaselineDivisions = divisions_sse2;
#elif LARGESUM_ARM64_KERNELS
constexpr FloorFn kBaselineDivisions = divisions_neon;
#else
constexpr FloorFn kBaselineDivisions = divisions_generic;
#endif

// Priority order: the first kernel whose features are all present wins.
// Constant-initialised: every entry is the address of a function or array.
// clang-format off
const Kernel kKernels[] = {
#if LARGESUM_X86_KERNELS
    {"avx512_fma", kAvx512f,     nullptr,       kAvx512FmaShares, {divisions_avx512, add_chain_512, kAvx512FmaTogether, kAvx512FmaPorts}},
    {"avx512",     kAvx512f,     steps_avx512,  nullptr,          {divisions_avx512, add_chain_512, nullptr, nullptr}},
    {"avx512vl_fma", kAvx512f | kAvx512vl | kAvx2 | kFma, nullptr, kAvx512VlFmaShares, {divisions_avx2, add_chain_256, kAvx512VlFmaTogether, kAvx512VlFmaPorts}},
    {"avx2_fma",   kAvx2 | kFma, nullptr,       kAvx2FmaShares,   {divisions_avx2, add_chain_256, kAvx2FmaTogether, kAvx2FmaPorts}},
    {"avx2",       kAvx2,        steps_avx2,    nullptr,          {divisions_avx2, add_chain_256, nullptr, nullptr}},
    {"sse2",       kSse2,        steps_sse2,    nullptr,          {divisions_sse2, add_chain_alone, nullptr, nullptr}},
#endif
#if LARGESUM_ARM64_KERNELS
    {"sve",        kSve,         steps_sve,     nullptr,          {divisions_sve, add_chain_alone, nullptr, nullptr}},
    {"neon",       kNeon,        steps_neon,    nullptr,          {divisions_neon, add_chain_alone, nullptr, nullptr}},
#endif
    {"generic",    0,            steps_generic, nullptr,          {kBaselineDivisions, add_chain_alone, nullptr, nullptr}},
};
// clang-format on
const int kKernelCount = static_cast<int>(std::size(kKernels));
static_assert(std::size(kKernels) <= kMaxKernels, "share.cpp keeps a share for each kernel");

bool has_features(const Kernel& k, uint32_t features) { return (k.features & ~features) == 0; }

const Kernel* first_supported(uint32_t features, bool with_shares) {
    for (const Kernel& k : kKernels)
        if (has_features(k, features) && (with_shares || k.shares == nullptr)) return &k;
    return &kKernels[kKernelCount - 1];
}

// Kernels that ran faster on these CPUs than the first of the table that the
// CPU supports, in whole processes and at their table shares (docs/library.md
// has the figures): there they are the automatic choice, where supported.
// Keyed like the shares' table: Intel's family 6 rows name the model.
struct Preferred {
    char vendor[13];
    uint32_t family, model;
    const char* kernel;
};
constexpr Preferred kPreferred[] = {
    {"GenuineIntel", 0x6, 0xcf, "avx512vl_fma"},  // Emerald Rapids: 0.875 of avx512_fma's time
};

const Kernel* preferred(const CpuIdentity& cpu, uint32_t features) {
    const std::optional<uint32_t> family = cpu_number(cpu.family), model = cpu_number(cpu.model);
    if (!cpu.vendor || !family || !model) return nullptr;
    for (const Preferred& p : kPreferred) {
        const Kernel* k = find_kernel(p.kernel);
        if (k != nullptr && *cpu.vendor == p.vendor && p.family == *family && p.model == *model &&
            has_features(*k, features))
            return k;
    }
    return nullptr;
}

const Kernel* automatic() {
    static const Kernel* const best = automatic_choice(cpu_identity(), cpu_features(), true);
    static const Kernel* const division = automatic_choice(cpu_identity(), cpu_features(), false);
    return best->shares != nullptr && !rounds_to_nearest() ? division : best;
}

std::atomic<const Kernel*> chosen{nullptr};

}  // namespace

const Kernel* kernel_table(int* count) {
    *count = kKernelCount;
    return kKernels;
}

bool supported(const Kernel& k) { return has_features(k, cpu_features()); }

// The FMA kernels give the division's bits under round-to-nearest only; under
// another rounding mode the choice is the first division kernel.
const Kernel* automatic_choice(const CpuIdentity& cpu, uint32_t features, bool nearest) {
    if (!nearest) return first_supported(features, false);
    const Kernel* k = preferred(cpu, features);
    return k != nullptr ? k : first_supported(features, true);
}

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
