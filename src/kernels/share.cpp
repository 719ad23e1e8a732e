// SPDX-License-Identifier: BSD-3-Clause
// The share of an FMA kernel's vectors that goes to the FMA units: the
// caller's, or this machine's tuning file's, or the table's for the CPU
// families measured, or the model's from the kernel's floors; a timing of the
// kernel's shares on request.
#include "share.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "cpu/cpu.h"
#include "largesum.h"
#include "share_setting.h"
#include "shares.h"
#include "tuning.h"

namespace lsum {

namespace {

// A kernel's share is stored as share + 1 + kSourceStep * source; 0 until
// chosen. One word, so that a reader never sees a share with another's source.
constexpr int kSourceStep = 16;
std::atomic<int> shares_chosen[kMaxKernels];
std::mutex timing;

// The caller's setting for every FMA kernel (share_setting.h), packed;
// kUnread until the environment was read.
constexpr int kUnread = -1;
std::atomic<int> caller_share{kUnread};

// LARGESUM_FMA_EIGHTHS; a value the library cannot use is the automatic
// choice (the front ends refuse it before they get here).
ShareSetting share_from_environment() {
    const ShareSetting setting = ShareSetting::parse(std::getenv("LARGESUM_FMA_EIGHTHS"));
    return setting.kind() == ShareSetting::Kind::kUnusable ? ShareSetting::automatic() : setting;
}

// Shares whose times lie within kNearTie of the fastest run at one speed as
// far as a short measurement can tell (on Skylake-SP three shares of
// avx512_fma lie within 3% over 10^8 terms); the choice among them must not
// follow the noise, so it is a fixed one: the smallest. Where the table knows
// the CPU, its share stays unless another is faster by twice the margin: a
// band, so that a table share that lies near the margin (avx512_fma's 5 on
// Emerald Rapids, at 1.028-1.031 of 6 in the model) cannot flip either.
constexpr double kNearTie = 0.03;

int near_tie_choice(const double seconds[], int anchor) {
    const double fastest = *std::min_element(seconds, seconds + kShareGroup + 1);
    if (anchor >= 0 && anchor <= kShareGroup && seconds[anchor] <= fastest * (1 + 2 * kNearTie))
        return anchor;
    int k = 0;
    while (seconds[k] > fastest * (1 + kNearTie)) ++k;
    return k;
}

ShareSetting caller_choice() {
    int value = caller_share.load(std::memory_order_acquire);
    if (value != kUnread) return ShareSetting::unpacked(value);
    int unread = kUnread;
    caller_share.compare_exchange_strong(unread, share_from_environment().packed(),
                                         std::memory_order_acq_rel);
    return ShareSetting::unpacked(caller_share.load(std::memory_order_acquire));
}

// The index of `k` in the table, which holds at most kMaxKernels.
int table_index(const Kernel* k) {
    int count = 0;
    return static_cast<int>(k - kernel_table(&count));
}

}  // namespace

// Shares measured on these CPUs: on one thread over 10^8 terms, the share
// that ran fastest, run after run (docs/library.md has the figures). A short
// timing cannot tell them apart there: the FMA kernels' gain on these cores
// shows only over long runs.
int measured_share(const char* kernel) {
    constexpr uint32_t kEveryModel = ~0u;  // a family of one design
    struct Measured {
        char vendor[13];
        uint32_t family, model;
        const char* kernel;
        int eighths;
    };
    // Intel's family 6 spans every design since 1995, and AMD's family 25
    // both Zen 3 (no AVX-512) and Zen 4: their rows name the model.
    static constexpr Measured kMeasured[] = {
        {"AuthenticAMD", 0x19, 0x01, "avx2_fma", 2},           // Zen 3 Milan: 0.275 ns/term
        {"AuthenticAMD", 0x1a, kEveryModel, "avx512_fma", 1},  // Zen 5
        {"AuthenticAMD", 0x1a, kEveryModel, "avx2_fma", 2},
        {"GenuineIntel", 0x6, 0x55, "avx512_fma", 5},  // Skylake-SP, Cascade Lake
        {"GenuineIntel", 0x6, 0x55, "avx2_fma", 3},
        {"GenuineIntel", 0x6, 0x55, "avx512vl_fma", 3},  // 0.594 ns/term, 4/8 0.601
        {"GenuineIntel", 0x6, 0xcf, "avx512_fma", 5},    // Emerald Rapids
        {"GenuineIntel", 0x6, 0xcf, "avx2_fma", 4},
        {"GenuineIntel", 0x6, 0xcf, "avx512vl_fma",
         5},  // 0.296 and 0.345 ns/term, 6/8 0.302, 0.375
    };
    const CpuIdentity& cpu = cpu_identity();
    const std::optional<uint32_t> family = cpu_number(cpu.family), model = cpu_number(cpu.model);
    if (!cpu.vendor || !family || !model) return -1;
    for (const Measured& m : kMeasured)
        if (*cpu.vendor == m.vendor && m.family == *family &&
            (m.model == kEveryModel || m.model == *model) && std::strcmp(m.kernel, kernel) == 0)
            return m.eighths;
    return -1;
}

bool rounds_to_nearest() {
#if defined(__x86_64__) || defined(_M_X64)
    return mxcsr_rounds_to_nearest();  // what the SSE and AVX divisions follow
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

// The share from the floors, where the table does not know the CPU. Each
// floor and the add chain at the kernel's clock (its width of work beside
// it) run 65536 terms 27 times in turn, and each keeps its fastest run:
// 2.3 ms for avx512_fma, 5.8 ms for avx2_fma on Zen 5. These loops are
// steady (their fastest runs agree within 0.5% from process to process, with
// the other core busy or not), where the kernels' own shares can lie closer
// than that and a timing of them then changes its choice from process to
// process. Steady but for a host's disturbance over a whole
// millisecond: after nine rounds 2 processes in 8000 read a floor 3% high,
// enough to cross the margin below; after 27, none of 5000 did.
int model_share(const Floors& floors, int anchor) {
    constexpr int64_t kTerms = 65536;
    constexpr int kRounds = 27;
    using Clock = std::chrono::steady_clock;
    double fastest[kShareGroup + 1];
    double chain = std::numeric_limits<double>::infinity();
    for (double& f : fastest) f = std::numeric_limits<double>::infinity();
    double sink = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        Clock::time_point start = Clock::now();
        sink += floors.chain(kTerms);
        chain = std::min(chain, std::chrono::duration<double>(Clock::now() - start).count());
        for (int k = 0; k <= kShareGroup; ++k) {
            start = Clock::now();
            sink += floors.together[k](kTerms);
            fastest[k] =
                std::min(fastest[k], std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    // The sums only keep the loops from being optimised away.
    return sink >= 0.0 ? share_from_floors(fastest, chain, anchor) : 0;
}

// The kernel runs at the slower of its floor at share k and the add chain,
// and where one comes within 10% of the other, the two contend: on Zen 5 the
// AVX-512 divider alone runs at 1.007 of the add chain, and the kernel at
// k = 0 takes 1.10 of the chain; at k = 1 (floor 0.88 of the chain) 1.04, at
// k = 2 (0.75) 1.03. So the model's time at share k is the larger of the
// chain and the floor over 0.9, and near ties go as near_tie_choice says.
int share_from_floors(const double floors[], double add_chain, int anchor) {
    double predicted[kShareGroup + 1];
    for (int k = 0; k <= kShareGroup; ++k) predicted[k] = std::max(add_chain, floors[k] / 0.9);
    return near_tie_choice(predicted, anchor);
}

// Times every share of the kernel itself, round after round so that a change
// of clock speed meets them alike, and keeps each one's fastest run; shares
// within kNearTie of the fastest go as near_tie_choice says. About 10
// million terms: 1.5 ms at AVX-512's pace on Zen 5, 5 ms on an Intel Xeon.
// Only on request: the shares are often closer than the runs' spread, and
// the choice then changes from process to process.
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
    // The sums are the same for every share; this keeps the runs from being
    // optimised away.
    return sink >= 0.0 ? near_tie_choice(fastest, -1) : 0;
}

ChosenShare chosen_share(const Kernel* k) {
    if (k == nullptr || k->shares == nullptr) return {0, ShareSource::kNone};
    const ShareSetting caller = caller_choice();
    if (caller.kind() == ShareSetting::Kind::kFixed)
        return {caller.eighths(), ShareSource::kCaller};
    std::atomic<int>& share = shares_chosen[table_index(k)];
    int known = share.load(std::memory_order_acquire);
    if (known == 0) {
        std::lock_guard<std::mutex> lock(timing);
        known = share.load(std::memory_order_relaxed);
        if (known == 0) {
            // The machine's own measurement first, then the table's of its
            // CPU family; =model and =timing ask for neither.
            const bool automatic = caller.kind() == ShareSetting::Kind::kAutomatic;
            const int measured = measured_share(k->name);
            const int tuned = automatic ? tuned_share(k->name) : -1;
            int value = tuned >= 0 ? tuned : automatic ? measured : -1;
            ShareSource source = tuned >= 0 ? ShareSource::kTuning : ShareSource::kTable;
            if (value < 0) {
                // Under another rounding mode every share divides throughout,
                // and a measurement would see nothing: it waits for a use
                // under round-to-nearest.
                if (!rounds_to_nearest()) return {0, ShareSource::kNone};
                const bool timed = caller.kind() == ShareSetting::Kind::kTiming;
                value = timed ? time_shares(k->shares) : model_share(k->floors, measured);
                source = timed ? ShareSource::kTiming : ShareSource::kModel;
            }
            known = value + 1 + kSourceStep * static_cast<int>(source);
            share.store(known, std::memory_order_release);
        }
    }
    return {known % kSourceStep - 1, static_cast<ShareSource>(known / kSourceStep)};
}

StepsFn kernel_steps(const Kernel* k) {
    return k->shares != nullptr ? k->shares[chosen_share(k).eighths] : k->steps;
}

}  // namespace lsum

extern "C" {

int largesum_kernel_fma_eighths(void) { return lsum::chosen_share(lsum::active_kernel()).eighths; }

const char* largesum_kernel_fma_source(void) {
    switch (lsum::chosen_share(lsum::active_kernel()).source) {
        case lsum::ShareSource::kTable:
            return "table";
        case lsum::ShareSource::kModel:
            return "model";
        case lsum::ShareSource::kTiming:
            return "timing";
        case lsum::ShareSource::kCaller:
            return "caller";
        case lsum::ShareSource::kTuning:
            return "tuning";
        case lsum::ShareSource::kNone:
            break;
    }
    return "none";
}

int largesum_set_fma_eighths(int eighths) {
    if (eighths < -1 || eighths > lsum::kShareGroup) return 0;
    const lsum::ShareSetting setting =
        eighths < 0 ? lsum::ShareSetting::automatic() : lsum::ShareSetting::fixed(eighths);
    lsum::caller_share.store(setting.packed(), std::memory_order_release);
    return 1;
}

}  // extern "C"
