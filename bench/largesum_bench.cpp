// SPDX-License-Identifier: BSD-3-Clause
// Sweep front end: largesum() over every kernel the CPU supports, several
// thread counts and term counts, timed by the routine's own clock and held
// against the hardware's floor: the divider or the lanes' add chains. Every result's sum is checked
// before its time is reported.
//
//   largesum_bench                      the default set (well under a minute)
//   largesum_bench --largesum_sweep=full  threads 1..2x cores, 10^3..10^9 terms
// and every Google Benchmark flag (--benchmark_filter, --benchmark_format=json).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "division_limit.h"
#include "largesum.h"

namespace {

struct Limit {
    const char* kernel;
    double (*divisions)(int64_t);
};

// The generic kernel is compiled for the CPU's baseline, which compilers may
// vectorise to: its limit is the two-lane loop of SSE2 or Advanced SIMD.
constexpr Limit kLimits[] = {
#if defined(__x86_64__) || defined(_M_X64)
    {"avx512", lsum_bench::divisions_avx512},
    {"avx2", lsum_bench::divisions_avx2},
    {"sse2", lsum_bench::divisions_sse2},
    {"generic", lsum_bench::divisions_sse2},
#elif defined(__aarch64__)
    {"sve", lsum_bench::divisions_sve},
    {"neon", lsum_bench::divisions_neon},
    {"generic", lsum_bench::divisions_neon},
#else
    {"generic", lsum_bench::divisions_generic},
#endif
};

int cores() { return std::max(1, omp_get_num_procs()); }

// Fastest of many runs of the pure division loop on one thread, in ns per
// term: other load only ever slows a run down, so the minimum over a quarter
// of a second of runs is the divider's own pace.
double division_limit_ns(const char* kernel) {
    constexpr int64_t kTerms = int64_t{1} << 20;
    for (const Limit& l : kLimits) {
        if (std::strcmp(l.kernel, kernel) != 0) continue;
        double best = 1e30, total = 0.0;
        for (int rep = 0; rep < 20 || (total < 0.25 && rep < 100000); ++rep) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(l.divisions(kTerms));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, seconds);
            total += seconds;
        }
        return best * 1e9 / static_cast<double>(kTerms);
    }
    return 0.0;
}

// The add chain's pace in ns per term: the fastest of many chains, a quarter
// of an addition's latency per term, since the four lanes' chains overlap.
double add_chain_ns() {
    constexpr int64_t kAdds = int64_t{1} << 20;
    double step = 1e-300;
    benchmark::DoNotOptimize(step);  // unknown to the compiler: no folding
    double best = 1e30, total = 0.0;
    for (int rep = 0; rep < 20 || (total < 0.25 && rep < 100000); ++rep) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lsum_bench::add_chain(kAdds, step));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best * 1e9 / static_cast<double>(kAdds) / 4.0;
}

// Runs largesum() with one kernel for as long as it lives, then with the
// kernel it ran before; these nest.
class KernelChoice {
public:
    explicit KernelChoice(const char* name)
        : previous_(largesum_kernel()), ok_(largesum_set_kernel(name) == 1) {}
    ~KernelChoice() { largesum_set_kernel(previous_); }
    KernelChoice(const KernelChoice&) = delete;
    KernelChoice& operator=(const KernelChoice&) = delete;
    bool ok() const { return ok_; }

private:
    const char* const previous_;
    const bool ok_;
};

std::map<std::string, double> limit_ns;                   // kernel -> ns per term
double add_floor_ns = 0.0;                                // the add chain, ns per term
std::map<std::pair<int64_t, int>, double> reference_sum;  // (terms, threads) -> sum
std::map<std::pair<std::string, int64_t>, double> one_thread_seconds;

// The generic kernel's sum for the same work: with the same team the blocks
// and their sums are the same, so only the runtime's fold of them may differ.
double reference(int64_t terms, int threads) {
    const auto key = std::make_pair(terms, threads);
    if (auto it = reference_sum.find(key); it != reference_sum.end()) return it->second;
    const KernelChoice generic("generic");
    double sum = 0.0;
    largesum(threads, terms, &sum);
    return reference_sum[key] = sum;
}

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double ulps_apart(double a, double b) {
    return std::fabs(a - b) / std::max(std::nextafter(std::fabs(b), 1e300) - std::fabs(b), 1e-300);
}

// Empty when the sum is right; otherwise what is wrong with it. Sums over
// different thread counts add in different orders and may differ by up to
// the rounding-error bound, far more than a few units in the last place; the
// same team with another kernel differs only in how the runtime folds.
std::string check_sum(double sum, int threads, int64_t terms) {
    if (terms < 1) return sum == 0.0 ? "" : "an empty sum is not 0.0";
    const double n = static_cast<double>(terms);
    const double limit = 1.6449340668482264;  // pi^2 / 6
    const double slack = n * std::ldexp(1.0, -53) * limit + 4 * std::ldexp(limit, -52);
    if (!(sum >= limit - 1.0 / n - slack && sum <= limit - 1.0 / (n + 1.0) + slack))
        return "sum outside pi^2/6 - 1/n .. pi^2/6 - 1/(n+1), widened by the rounding bound";
    const double ref = reference(terms, threads);
    if (threads == 1 && bits(sum) != bits(ref))
        return "one-thread sum differs from the generic kernel's bits";
    if (ulps_apart(sum, ref) > 2.0 * threads)
        return "sum differs from the generic kernel's on the same team by more than its fold "
               "allows";
    return "";
}

double mean_one_thread_seconds(const std::string& kernel, int64_t terms) {
    const auto key = std::make_pair(kernel, terms);
    if (auto it = one_thread_seconds.find(key); it != one_thread_seconds.end()) return it->second;
    const KernelChoice chosen(kernel.c_str());
    double total = 0.0, sum = 0.0;
    int runs = 0;
    while (runs < 3 || (total < 0.2 && runs < 1000)) total += largesum(1, terms, &sum), ++runs;
    return one_thread_seconds[key] = total / runs;
}

void run(benchmark::State& state, const std::string& kernel) {
    const int threads = static_cast<int>(state.range(0));
    const int64_t terms = state.range(1);
    const KernelChoice chosen(kernel.c_str());
    if (!chosen.ok()) {
        state.SkipWithError("kernel not supported here");
        return;
    }
    if (terms > 0) reference(terms, threads);  // computed outside the timed loop
    // The kernel that the timed calls really run, for the reader to see.
    state.SetLabel(largesum_kernel());
    double total = 0.0;
    for (auto _ : state) {
        double sum = 0.0;
        const double seconds = largesum(threads, terms, &sum);
        state.SetIterationTime(seconds);
        total += seconds;
        if (const std::string wrong = check_sum(sum, threads, terms); !wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    if (state.iterations() == 0 || total <= 0.0) return;
    const double per_run = total / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    if (terms > 0) {
        const double n = static_cast<double>(terms);
        state.counters["ns_per_term"] = per_run * 1e9 / n;
        state.counters["terms_per_second"] = n / per_run;
        // Each thread's block is bound by the slower of the divider and its
        // lanes' add chains; both spread over min(threads, cores) cores.
        const double per_core = n * 1e-9 / std::min(threads, cores());
        const double divider = limit_ns[kernel] * per_core;
        const double floor = std::max(limit_ns[kernel], add_floor_ns) * per_core;
        state.counters["limit_ratio"] = per_run / floor;
        state.counters["divider_ratio"] = per_run / divider;
    } else {
        state.counters["us_per_region"] = per_run * 1e6;
    }
    if (threads == 1) {
        one_thread_seconds[{kernel, terms}] = per_run;
    } else if (terms > 0) {
        state.counters["speedup"] = mean_one_thread_seconds(kernel, terms) / per_run;
    }
}

}  // namespace

// The sweep's own flags, printed before Google Benchmark's own usage.
const char kSweepUsage[] =
    "largesum_bench: every kernel, thread count and size, against the division limit\n"
    "  --largesum_sweep=default  threads 1, cores and 2x cores; 10^3, 10^5, 10^7, 10^8 terms\n"
    "  --largesum_sweep=full     threads 1..2x cores, 10^3..10^9 terms\n"
    "Google Benchmark's flags:\n";

int main(int argc, char** argv) {
    // The first parallel region of the process, with the runtime's start-up.
    double empty = 0.0;
    const double first_region = largesum(1, 0, &empty);

    bool full = false;
    // A shorter minimum time than the library's default keeps the default set
    // well under a minute on two cores; a --benchmark_min_time given later wins.
    char min_time[] = "--benchmark_min_time=0.3";
    std::vector<char*> args = {argv[0], min_time};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largesum_sweep=full") == 0) {
            full = true;
        } else if (std::strncmp(argv[i], "--largesum_sweep", 16) == 0 &&
                   std::strcmp(argv[i], "--largesum_sweep=default") != 0) {
            std::fprintf(stderr, "largesum_bench: %s: want --largesum_sweep=default or =full\n",
                         argv[i]);
            return 2;
        } else {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
                std::fputs(kSweepUsage, stdout);
            args.push_back(argv[i]);
        }
    }
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) return 1;

    const int n_cores = cores();
    std::vector<int64_t> threads;
    std::vector<int64_t> terms;
    if (full) {
        for (int t = 1; t <= 2 * n_cores; ++t) threads.push_back(t);
        for (int64_t n = 1000; n <= 1'000'000'000; n *= 10) terms.push_back(n);
    } else {
        threads = {1, n_cores, 2 * int64_t{n_cores}};
        threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
        terms = {1000, 100'000, 10'000'000, 100'000'000};
    }

    add_floor_ns = add_chain_ns();
    benchmark::AddCustomContext("add_chain_ns_per_term", std::to_string(add_floor_ns));
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        if (!largesum_kernel_supported(i)) continue;
        const std::string kernel = largesum_kernel_name(i);
        limit_ns[kernel] = division_limit_ns(kernel.c_str());
        benchmark::AddCustomContext("division_limit_ns_per_term_" + kernel,
                                    std::to_string(limit_ns[kernel]));
        benchmark::RegisterBenchmark(("largesum/" + kernel).c_str(),
                                     [kernel](benchmark::State& s) { run(s, kernel); })
            ->ArgsProduct({threads, terms})
            ->ArgNames({"threads", "terms"})
            ->UseManualTime();
    }
    const std::string automatic = largesum_kernel();
    benchmark::RegisterBenchmark("largesum/empty_region",
                                 [automatic](benchmark::State& s) { run(s, automatic); })
        ->ArgsProduct({threads, {0}})
        ->ArgNames({"threads", "terms"})
        ->UseManualTime();

    for (const auto& entry : lsum_apps::context())
        benchmark::AddCustomContext(entry.key, entry.value);
    benchmark::AddCustomContext("first_empty_region_us", std::to_string(first_region * 1e6));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
