// SPDX-License-Identifier: BSD-3-Clause
// The sweep, by job: rows.cpp times a row against its floors,
// registration.cpp chooses the rows, context.cpp writes what they ran on,
// main.cpp takes the flags and reports.
#ifndef LARGESUM_BENCH_SWEEP_H
#define LARGESUM_BENCH_SWEEP_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "largesum.h"

namespace lsum::sweep {

inline constexpr int64_t kFixedTerms = 100'000'000;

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

// A row: `kernel` on state.range(0) threads over state.range(1) terms; a row
// of the shares sweep fixes the FMA kernels' share at `eighths` (-1: the
// library's choice).
void run(benchmark::State& state, const std::string& kernel, int eighths = -1);
// Repeats a row, so that it has a median and a spread across repetitions.
void repeat(benchmark::internal::Benchmark* row);
// The rows that ended in an error, with the reason: the sweep then fails.
const std::vector<std::string>& failed_rows();

std::vector<int64_t> thread_counts(bool full);
void register_grid(bool full, const std::vector<int64_t>& threads);
bool register_shares();

void add_sweep_context(double first_region, const std::vector<int64_t>& threads);

// Google Benchmark's JSON with finite numbers only: its cv aggregate of a
// counter that is 0 in every repetition (fma_eighths at share 0) is 0/0,
// which it writes as NaN, and JSON has none. Such a value is left out.
class FiniteJsonReporter : public benchmark::JSONReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> finite = runs;
        for (Run& run : finite)
            for (auto it = run.counters.begin(); it != run.counters.end();)
                it = std::isfinite(it->second.value) ? std::next(it) : run.counters.erase(it);
        JSONReporter::ReportRuns(finite);
    }
};

// The file of --benchmark_out in its format, through a stream whose failure
// is seen: Google Benchmark never checks the one it writes.
template <class Reporter>
class CheckedReporter : public Reporter {
public:
    using Reporter::Reporter;
    void Finalize() override {
        Reporter::Finalize();
        written_ = static_cast<bool>(this->GetOutputStream().flush());
    }
    bool written() const { return written_; }

private:
    bool written_ = false;
};

}  // namespace lsum::sweep

#endif  // LARGESUM_BENCH_SWEEP_H
