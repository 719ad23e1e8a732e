// SPDX-License-Identifier: BSD-3-Clause
// Kernel table and choice: the first kernel, in priority order, whose CPU and
// OS features are all present runs, unless a caller picked another; and the
// share of an FMA kernel's vectors that goes to the FMA units.
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>

#include "kernels.h"
#include "largesum.h"
#include "shares.h"

namespace lsum {

namespace {

// Priority order: the first kernel whose features are all present wins.
// clang-format off
constexpr Kernel kKernels[] = {
#if LARGESUM_X86_KERNELS
    {"avx512_fma", kAvx512f,     nullptr,      kAvx512FmaShares},
    {"avx512",     kAvx512f,     steps_avx512, nullptr},
    {"avx2_fma",   kAvx2 | kFma, nullptr,      kAvx2FmaShares},
    {"avx2",       kAvx2,        steps_avx2,   nullptr},
    {"sse2",       kSse2,        steps_sse2,   nullptr},
#endif
#if LARGESUM_ARM64_KERNELS
    {"sve",        kSve,         steps_sve,    nullptr},
    {"neon",       kNeon,        steps_neon,   nullptr},
#endif
    {"generic",    0,            steps_generic, nullptr},
};
// clang-format on
constexpr int kKernelCount = static_cast<int>(std::size(kKernels));

bool supported(const Kernel& k) { return (k.features & ~cpu_features()) == 0; }

const Kernel* first_supported(bool with_shares) {
    for (const Kernel& k : kKernels)
        if (supported(k) && (with_shares || k.shares == nullptr)) return &k;
    return &kKernels[kKernelCount - 1];
}

// The FMA kernels give the division's bits under round-to-nearest only; under
// another rounding mode the choice is the first division kernel.
const Kernel* automatic() {
    static const Kernel* const best = first_supported(true);
    static const Kernel* const division = first_supported(false);
    return best->shares != nullptr && !rounds_to_nearest() ? division : best;
}

std::atomic<const Kernel*> chosen{nullptr};

// Each kernel's share plus one; 0 until timed.
std::atomic<int> shares_chosen[kKernelCount];
std::mutex timing;

}  // namespace

// On a CPU whose share was not measured: times every share on the same
// steps, round after round so that a change of clock speed meets them alike,
// and keeps each one's fastest run. The choice is the smallest share within
// 1% of the fastest: shares that close are the same speed, and the smaller
// one keeps the choice the same from run to run. About 10 million terms in
// all: 1.5 ms at AVX-512's pace on Zen 5, 3 ms at AVX2's.
int time_shares(const StepsFn* shares) {
    constexpr int64_t kSteps = 16384;
    constexpr int64_t kFirst = int64_t{1} << 20;
    constexpr int kRounds = 9;
    double fastest[kShareGroup + 1];
    for (double& f : fastest) f = std::numeric_limits<double>::infinity();
    double sink = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k <= kShareGroup; ++k) {
            double lanes[4] = {0.0, 0.0, 0.0, 0.0};
            const auto start = std::chrono::steady_clock::now();
            shares[k](lanes, kFirst, kSteps);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            sink += lanes[0];
            if (took.count() < fastest[k]) fastest[k] = took.count();
        }
    }
    int best = 0;
    for (int k = 1; k <= kShareGroup; ++k)
        if (fastest[k] < fastest[best]) best = k;
    int choice = best;
    for (int k = best - 1; k >= 0; --k)
        if (fastest[k] <= fastest[best] * 1.01) choice = k;
    // The sums are the same for every share; this keeps the runs from being
    // optimised away.
    return sink >= 0.0 ? choice : 0;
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

int kernel_share(const Kernel* k) {
    if (k == nullptr || k->shares == nullptr) return 0;
    std::atomic<int>& share = shares_chosen[k - kKernels];
    if (const int known = share.load(std::memory_order_acquire); known > 0) return known - 1;
    std::lock_guard<std::mutex> lock(timing);
    if (share.load(std::memory_order_relaxed) == 0) {
        int value = measured_share(k->name);
        // Under another rounding mode every share divides throughout, and a
        // timing would measure nothing: it waits for a use under
        // round-to-nearest.
        if (value < 0 && !rounds_to_nearest()) return 0;
        if (value < 0) value = time_shares(k->shares);
        share.store(value + 1, std::memory_order_release);
    }
    return share.load(std::memory_order_relaxed) - 1;
}

StepsFn kernel_steps(const Kernel* k) {
    return k->shares != nullptr ? k->shares[kernel_share(k)] : k->steps;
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

int largesum_kernel_fma_eighths(void) { return lsum::kernel_share(lsum::active_kernel()); }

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
