// SPDX-License-Identifier: BSD-3-Clause
// The sweep's rows: each timed run's sum checked, a floor run after it in
// turn, and the counters against those floors.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "floors.h"
#include "kernels/shares.h"
#include "kernels/table.h"
#include "largesum.h"
#include "machine.h"
#include "record.h"
#include "statistics.h"
#include "sweep.h"

namespace lsum::sweep {

namespace {

using lsum::context::median;

constexpr int kFixedRepetitions = 5;

int cores() { return lsum::context::allowed_cpu_count(); }

// The floors that the table names for `kernel`, which the sweep only takes
// from the table's own names.
const lsum::Floors& floors_of(const std::string& kernel) {
    return lsum::find_kernel(kernel.c_str())->floors;
}

// Fixes the FMA kernels' share for as long as it lives (a row of the shares
// sweep), then gives the choice back to the library.
class ShareChoice {
public:
    explicit ShareChoice(int eighths) : fixed_(eighths >= 0) {
        if (fixed_) largesum_set_fma_eighths(eighths);
    }
    ~ShareChoice() {
        if (fixed_) largesum_set_fma_eighths(-1);
    }
    ShareChoice(const ShareChoice&) = delete;
    ShareChoice& operator=(const ShareChoice&) = delete;

private:
    const bool fixed_;
};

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

// The typical one-thread run, for the speed-up of rows with more threads.
double one_thread_typical(const std::string& kernel, int64_t terms) {
    const auto key = std::make_pair(kernel, terms);
    if (auto it = one_thread_seconds.find(key); it != one_thread_seconds.end()) return it->second;
    const KernelChoice chosen(kernel.c_str());
    std::vector<double> runs;
    double total = 0.0, sum = 0.0;
    while (runs.size() < 5 || (total < 0.2 && runs.size() < 1000))
        total += runs.emplace_back(largesum(1, terms, &sum));
    return one_thread_seconds[key] = typical(runs);
}

// Rows that ended in an error, with the reason: the sweep then fails.
std::vector<std::string> failed;

void fail_row(benchmark::State& state, const std::string& kernel, const std::string& why) {
    state.SkipWithError(why.c_str());
    failed.push_back(kernel + "/threads:" + std::to_string(state.range(0)) +
                     "/terms:" + std::to_string(state.range(1)) + " (" + why + ")");
}

}  // namespace

const std::vector<std::string>& failed_rows() { return failed; }

// A row: `kernel` on state.range(0) threads over state.range(1) terms; a row
// of the shares sweep fixes the FMA kernels' share at `eighths`. Every run's
// sum is checked before its time counts, and one floor run follows it.
void run(benchmark::State& state, const std::string& kernel, int eighths) {
    const int threads = static_cast<int>(state.range(0));
    const int64_t terms = state.range(1);
    const KernelChoice chosen(kernel.c_str());
    const ShareChoice share(eighths);
    if (!chosen.ok()) {
        fail_row(state, kernel, "kernel not supported here");
        return;
    }
    if (terms > 0) reference(terms, threads);  // computed outside the timed loop
    // The kernel that the timed calls really run, for the reader to see.
    state.SetLabel(largesum_kernel());
    const int used = std::min(threads, cores());
    FloorRuns floors{floors_of(kernel),
                     largesum_kernel_fma_eighths(),
                     (terms + used - 1) / used,
                     {},
                     {},
                     {},
                     {},
                     {}};
    std::vector<double> runs;
    for (auto _ : state) {
        double sum = 0.0;
        const double seconds = largesum(threads, terms, &sum);
        state.SetIterationTime(seconds);
        runs.push_back(seconds);
        // A row is the team it names: a runtime that ran fewer threads
        // (OMP_THREAD_LIMIT, OMP_DYNAMIC) measured other work.
        if (const int32_t ran = lsum::context::team_that_ran(); ran != threads) {
            fail_row(state, kernel,
                     "the OpenMP runtime ran " + std::to_string(ran) + " of " +
                         std::to_string(threads) + " threads (OMP_THREAD_LIMIT or OMP_DYNAMIC?)");
            break;
        }
        if (const std::string wrong = check_sum(sum, threads, terms); !wrong.empty()) {
            fail_row(state, kernel, wrong);
            break;
        }
        if (terms > 0) floors.measure_one();
    }
    if (runs.empty() || state.error_occurred()) return;
    const double per_run = typical(runs);
    const double ticks = median(runs) / clock_tick();
    state.counters["threads"] = threads;
    state.counters["clock_ticks"] = ticks;
    if (terms <= 0) {
        state.counters["us_per_region"] = per_run * 1e6;
        return;
    }
    report_floors(state, runs, ticks, terms, floors);
    if (eighths >= 0) return;  // no speed-up against a share the kernel would not choose
    if (threads == 1) {
        one_thread_seconds[{kernel, terms}] = per_run;
    } else {
        state.counters["speedup"] = one_thread_typical(kernel, terms) / per_run;
    }
}

// Repeats a row of 10^8 terms on one thread, so that it has a median and a
// spread across repetitions as well as across its runs.
void repeat(benchmark::internal::Benchmark* row) {
    row->UseManualTime()
        ->Repetitions(kFixedRepetitions)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return best(v); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        });
}

}  // namespace lsum::sweep
