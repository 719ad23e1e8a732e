// SPDX-License-Identifier: BSD-3-Clause
// Sweep front end: largesum() over every kernel the CPU supports, several
// thread counts and term counts, timed by the routine's own clock and held
// against the hardware's floor, the divider or the lanes' add chains, measured
// between the row's own runs. Every result's sum is checked before its time
// is reported.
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
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "kernels/shares.h"
#include "kernels/table.h"
#include "largesum.h"
#include "machine.h"
#include "output.h"
#include "record_json.h"
#include "statistics.h"

namespace {

constexpr int kFixedRepetitions = 5;

int cores() { return lsum::context::allowed_cpu_count(); }

// The floors that the table names for `kernel`, which the sweep only takes
// from the table's own names.
const lsum::Floors& floors_of(const std::string& kernel) {
    return lsum::find_kernel(kernel.c_str())->floors;
}

template <class F>
double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using lsum::context::median;
using lsum::context::quantile;

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double mean(const std::vector<double>& v) {
    double total = 0.0;
    for (double x : v) total += x;
    return total / static_cast<double>(v.size());
}

// The tick of the clock that largesum() reads: OpenMP's where it resolves a
// microsecond or better, else the steady clock's, as the library decides.
double clock_tick() {
    const double tick = omp_get_wtick();
    return tick <= 1e-6 ? tick : 1e-9;
}

// Runs of fewer than this many ticks read in whole ticks (libomp's clock
// ticks in microseconds, and a 10^3-term run is shorter than one): their
// median and fastest are the tick's, not the run's.
constexpr double kResolvedTicks = 100.0;

// What a row reports as its run: the median, or where the clock is too coarse
// for it, the mean, which many runs average to well below a tick.
double typical(const std::vector<double>& runs) {
    const double m = median(runs);
    return m < kResolvedTicks * clock_tick() ? mean(runs) : m;
}

double relative_iqr(const std::vector<double>& v) {
    return (quantile(v, 0.75) - quantile(v, 0.25)) / median(v);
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

// The floors of a row's work, each run on one thread over one core's share of
// the terms, so that a floor run takes as long as a perfect run of the row on
// min(threads, cores) cores would: the divider's loop and the add chain; for
// an FMA kernel at share k also the FMA units' loop and the two units
// together. The divider then has (8 - k)/8 of the vectors.
struct FloorRuns {
    const lsum::Floors& loops;
    int eighths;
    int64_t share;
    std::vector<double> divider, add_chain, ports, together;

    bool shared() const { return loops.together != nullptr; }

    // Takes the floors in turn, one floor run after each timed run: drift of
    // the host's clock then hits the runs and their floors alike.
    void measure_one() {
        const size_t taken = divider.size() + add_chain.size() + ports.size() + together.size();
        switch (taken % (shared() ? 4 : 2)) {
            case 0:
                divider.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(loops.divisions(share)); }));
                break;
            case 1: {
                double step = 1e-300;
                benchmark::DoNotOptimize(step);  // unknown to the compiler: no folding
                // Four lanes' chains overlap: share terms are share/4 dependent additions.
                add_chain.push_back(seconds_of(
                    [&] { benchmark::DoNotOptimize(lsum::add_chain(share / 4, step)); }));
                break;
            }
            case 2:
                ports.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(loops.ports[eighths](share)); }));
                break;
            default:
                together.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(loops.together[eighths](share)); }));
        }
    }

    // The divider's part of the work: all of it, or at share k, (8 - k)/8.
    double divided() const {
        return shared() ? static_cast<double>(lsum::kShareGroup - eighths) / lsum::kShareGroup
                        : 1.0;
    }

    // The floor from each resource's runs, reduced by `pick` (the median or
    // the fastest): the slowest resource binds. The divider counts only when
    // it has work.
    template <class Pick>
    double floor(Pick pick) const {
        double f = pick(add_chain);
        if (divided() > 0.0) f = std::max(f, pick(divider) * divided());
        if (shared()) f = std::max(f, pick(ports));
        return f;
    }
};

// Rows that ended in an error, with the reason: the sweep then fails.
std::vector<std::string> failed_rows;

void fail_row(benchmark::State& state, const std::string& kernel, const std::string& why) {
    state.SkipWithError(why.c_str());
    failed_rows.push_back(kernel + "/threads:" + std::to_string(state.range(0)) +
                          "/terms:" + std::to_string(state.range(1)) + " (" + why + ")");
}

// A row's counters against its floors: the rate, the floor and each
// resource's ratio, the spreads, and how many floor runs went in.
void report_floors(benchmark::State& state, const std::vector<double>& runs, double ticks,
                   int64_t terms, FloorRuns& floors) {
    while (floors.add_chain.empty() || (floors.shared() && floors.together.empty()))
        floors.measure_one();  // a row of a single run
    const double per_run = typical(runs);
    const double n = static_cast<double>(terms);
    const double floor = floors.floor([](const std::vector<double>& v) { return median(v); });
    state.counters["ns_per_term"] = per_run * 1e9 / n;
    state.counters["terms_per_second"] = n / per_run;
    state.counters["floor_ns_per_term"] = floor * 1e9 / n;
    state.counters["limit_ratio"] = per_run / floor;
    // Each resource's own ratio: the smallest names the one that binds.
    if (floors.divided() > 0.0)
        state.counters["divider_ratio"] = per_run / (median(floors.divider) * floors.divided());
    state.counters["add_chain_ratio"] = per_run / median(floors.add_chain);
    if (ticks >= kResolvedTicks)
        state.counters["limit_ratio_best"] = best(runs) / floors.floor(best);
    // Quartiles of fewer than four values say little; and the spread of one
    // value is 0, which in every repetition makes Google Benchmark's cv
    // aggregate 0/0: NaN, which is not JSON.
    if (runs.size() >= 4 && ticks >= kResolvedTicks) state.counters["run_iqr"] = relative_iqr(runs);
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"divider", &floors.divider},
        {"add_chain", &floors.add_chain},
        {"ports", &floors.ports},
        {"together", &floors.together}};
    for (const auto& [name, values] : kinds) {
        if (values->empty()) continue;
        const std::string kind = name;
        state.counters[kind + "_runs"] = static_cast<double>(values->size());
        if (values->size() >= 4) state.counters[kind + "_iqr"] = relative_iqr(*values);
    }
    if (floors.shared()) {
        state.counters["fma_eighths"] = floors.eighths;
        state.counters["ports_ratio"] = per_run / median(floors.ports);
        state.counters["together_ratio"] = per_run / median(floors.together);
        // Against the division kernel's own floor: what the share gains.
        state.counters["divider_alone_ratio"] = per_run / median(floors.divider);
    }
}

// A row: `kernel` on state.range(0) threads over state.range(1) terms; a row
// of the shares sweep fixes the FMA kernels' share at `eighths`. Every run's
// sum is checked before its time counts, and one floor run follows it.
void run(benchmark::State& state, const std::string& kernel, int eighths = -1) {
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

constexpr int64_t kFixedTerms = 100'000'000;

// The sweep's thread counts, from the CPUs this process may use (the
// runtime's count of them), which the context records for whoever reads the
// rows: 1, those CPUs and twice them; with `full`, every count up to twice.
std::vector<int64_t> thread_counts(bool full) {
    const int n_cores = cores();
    std::vector<int64_t> threads;
    if (full) {
        for (int t = 1; t <= 2 * n_cores; ++t) threads.push_back(t);
    } else {
        threads = {1, n_cores, 2 * int64_t{n_cores}};
        threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    }
    return threads;
}

// Every kernel that runs here at each of `threads` and each size (the fixed
// run's row repeated), then an empty region on the automatic kernel.
void register_grid(bool full, const std::vector<int64_t>& threads) {
    std::vector<int64_t> terms;
    if (full) {
        for (int64_t n = 1000; n <= 1'000'000'000; n *= 10) terms.push_back(n);
    } else {
        terms = {1000, 100'000, 10'000'000, 100'000'000};
    }
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        if (!largesum_kernel_supported(i)) continue;
        const std::string kernel = largesum_kernel_name(i);
        const std::string name = "largesum/" + kernel;
        auto* rows = benchmark::RegisterBenchmark(
            name.c_str(), [kernel](benchmark::State& s) { run(s, kernel); });
        for (int64_t t : threads)
            for (int64_t n : terms)
                if (t != 1 || n != kFixedTerms) rows->Args({t, n});
        rows->ArgNames({"threads", "terms"})->UseManualTime();
        repeat(benchmark::RegisterBenchmark(name.c_str(),
                                            [kernel](benchmark::State& s) { run(s, kernel); })
                   ->Args({1, kFixedTerms})
                   ->ArgNames({"threads", "terms"}));
    }
    const std::string automatic = largesum_kernel();
    benchmark::RegisterBenchmark("largesum/empty_region",
                                 [automatic](benchmark::State& s) { run(s, automatic); })
        ->ArgsProduct({threads, {0}})
        ->ArgNames({"threads", "terms"})
        ->UseManualTime();
}

// The fixed run of every _fma kernel that runs here at each share, named
// largesum/<kernel>/eighths:<k>/threads:1/terms:100000000. False if none runs.
bool register_shares() {
    bool any = false;
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        const std::string kernel = largesum_kernel_name(i);
        if (!largesum_kernel_supported(i) || kernel.find("_fma") == std::string::npos) continue;
        any = true;
        for (int k = 0; k <= lsum::kShareGroup; ++k) {
            const std::string name = "largesum/" + kernel + "/eighths:" + std::to_string(k);
            repeat(benchmark::RegisterBenchmark(
                       name.c_str(), [kernel, k](benchmark::State& s) { run(s, kernel, k); })
                       ->Args({1, kFixedTerms})
                       ->ArgNames({"threads", "terms"}));
        }
    }
    return any;
}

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

// The JSON file of --benchmark_out, through a stream whose failure is seen:
// Google Benchmark never checks the one it writes.
class CheckedJsonReporter : public FiniteJsonReporter {
public:
    void Finalize() override {
        FiniteJsonReporter::Finalize();
        written_ = static_cast<bool>(GetOutputStream().flush());
    }
    bool written() const { return written_; }

private:
    bool written_ = false;
};

// `value` as Google Benchmark's context: an object's members one entry each,
// named by their path ("build.compiler"), strings as they are and other
// values as JSON text, since the context holds strings alone.
void add_context(const std::string& name, const lsum::context::Json& value) {
    if (value.is_object()) {
        for (auto member = value.cbegin(); member != value.cend(); ++member)
            add_context(name.empty() ? member.key() : name + "." + member.key(), *member);
        return;
    }
    benchmark::AddCustomContext(
        name, value.is_string() ? value.get<std::string>() : lsum::context::dump(value));
}

// The sweep's own flags; Google Benchmark's follow in --help.
const char kSweepFooter[] =
    "Every kernel, thread count and size, against the division limit:\n"
    "  --largesum_sweep=default  threads 1, cores and 2x cores; 10^3, 10^5, 10^7, 10^8 terms\n"
    "  --largesum_sweep=full     threads 1..2x cores, 10^3..10^9 terms\n"
    "  --largesum_sweep=shares   each _fma kernel at each share 0..8 of its vectors on\n"
    "                            the FMA units: one thread, 10^8 terms, 5 repetitions\n"
    "It exits with 1 and one line when a row's sum is wrong, when no row matches the\n"
    "filter or when --benchmark_out cannot be written; with 2 on a flag it does not take.\n"
    "Google Benchmark's flags:\n";

// The sweep's own flags, and those of Google Benchmark's that it checks
// itself; every other argument goes on to Google Benchmark, which refuses
// what it does not know.
struct SweepOptions {
    bool help = false;
    std::string sweep = "default", out_file, out_format, format;
    int64_t repeat_rows = 0;
    bool out_given = false;

    // The JSON file, which the sweep writes through a stream it checks.
    bool check_out() const { return out_given && (out_format.empty() || out_format == "json"); }
};

void describe(lsum::context::CommandLine& options, SweepOptions& o) {
    options.pass_on_others(&o.help);
    options.choice("--largesum_sweep", &o.sweep, {"default", "full", "shares"},
                   "default, full or shares (see below)");
    // Google Benchmark sizes a vector by the repetitions unchecked: a
    // negative count ends the process.
    options.count("--benchmark_repetitions", &o.repeat_rows, 1, 100000, "N",
                  "repetitions of each row");
    options.text("--benchmark_out", &o.out_file, "FILE", "write the rows to FILE too");
    // Google Benchmark meets a format it does not know by printing its usage
    // and running nothing, with status 0.
    options.choice("--benchmark_format", &o.format, {"console", "json", "csv"},
                   "console (default), json or csv on standard output");
    options.choice("--benchmark_out_format", &o.out_format, {"json", "console", "csv"},
                   "json (default), console or csv in --benchmark_out");
}

// Hands Google Benchmark its flags; false if it refuses one.
bool forward_flags(const char* program, const lsum::context::CommandLine& options,
                   const SweepOptions& o) {
    // A shorter minimum time than the library's default keeps the default set
    // well under a minute on two cores; a --benchmark_min_time given later wins.
    // Google Benchmark keeps pointers into them (the program's name): they
    // live as long as the process.
    static std::vector<std::string> passed;
    passed = {program, "--benchmark_min_time=0.2"};
    if (o.help) {
        std::fputs(options.help().c_str(), stdout);
        passed.push_back("--help");
    }
    if (o.repeat_rows > 0)
        passed.push_back("--benchmark_repetitions=" + std::to_string(o.repeat_rows));
    if (o.out_given) passed.push_back("--benchmark_out=" + o.out_file);
    if (!o.out_format.empty()) passed.push_back("--benchmark_out_format=" + o.out_format);
    if (!o.format.empty()) passed.push_back("--benchmark_format=" + o.format);
    for (const std::string& arg : options.remaining()) passed.push_back(arg);
    static std::vector<char*> args;
    for (std::string& arg : passed) args.push_back(arg.data());
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    return !benchmark::ReportUnrecognizedArguments(args_count, args.data());
}

// Each _fma kernel's share as a row that does not fix one runs it, and where
// that share came from: a row's fma_eighths counter gives the share alone.
lsum::context::Json automatic_shares() {
    lsum::context::Json shares = lsum::context::Json::object();
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        if (!largesum_kernel_supported(i)) continue;
        const KernelChoice kernel(largesum_kernel_name(i));
        const int eighths = largesum_kernel_fma_eighths();  // chooses it, before any row
        const std::string source = largesum_kernel_fma_source();
        if (source != "none")
            shares[largesum_kernel_name(i)] = {{"eighths", eighths}, {"source", source}};
    }
    return shares;
}

// How the floors were measured, and the record's members, one context entry
// each. The rows run many regions each: the placement gives the CPUs the
// sweep may use, not where one region's threads ran.
void add_sweep_context(double first_region, const std::vector<int64_t>& threads) {
    benchmark::AddCustomContext(
        "floors",
        "per row, interleaved: after each timed run one run of a floor loop, in turn: the "
        "divider's, the add chain's, and for an FMA kernel at share k the FMA units' alone "
        "and the two units' together; each on one thread over one core's share of the row's "
        "terms. The floor is the slowest resource: the add chain, the divider's loop times "
        "(8 - k)/8, the FMA units' loop. Ratios are median run over median floor, "
        "limit_ratio_best fastest over fastest");
    lsum::context::Json record =
        lsum::context::record_head("largesum_bench", lsum::context::run_start(), /*after=*/false);
    record["placement"] = lsum::context::process_placement();
    record["placement"].erase("threads");
    add_context("", record);
    benchmark::AddCustomContext("first_empty_region_us", std::to_string(first_region * 1e6));
    benchmark::AddCustomContext("fma_shares", lsum::context::dump(automatic_shares()));
    benchmark::AddCustomContext("thread_counts", lsum::context::dump(lsum::context::Json(threads)));
}

// 0, or 1 with one line for each reason: output lost, no row, a failed row,
// a JSON file not written.
int exit_status(size_t rows, const SweepOptions& o, const CheckedJsonReporter& json_file) {
    int status = lsum::context::finish_output("largesum_bench");
    if (rows == 0) {
        std::fprintf(stderr, "largesum_bench: no row matches the filter\n");
        status = 1;
    }
    if (!failed_rows.empty()) {
        std::string list;
        for (const std::string& row : failed_rows) list += (list.empty() ? "" : "; ") + row;
        std::fprintf(stderr, "largesum_bench: %zu row(s) failed: %s\n", failed_rows.size(),
                     list.c_str());
        status = 1;
    }
    if (o.check_out() && rows > 0 && !json_file.written()) {
        std::fprintf(stderr, "largesum_bench: cannot write --benchmark_out=%s\n",
                     o.out_file.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Not keep_output_errors(): standard output keeps its own buffering, so
    // the sweep's rows still appear as they are measured.
    lsum::context::ignore_lost_reader();
    lsum::context::CommandLine options("largesum_bench", kSweepFooter);
    SweepOptions o;
    describe(options, o);
    if (const int status = options.parse(argc, argv); status >= 0) return status;
    o.out_given = options.given("--benchmark_out");

    // The first parallel region of the process, with the runtime's start-up.
    double empty = 0.0;
    const double first_region = largesum(1, 0, &empty);
    if (!forward_flags(argv[0], options, o)) return 2;
    const std::vector<int64_t> threads =
        o.sweep == "shares" ? std::vector<int64_t>{1} : thread_counts(o.sweep == "full");
    if (o.sweep != "shares") {
        register_grid(o.sweep == "full", threads);
    } else if (!register_shares()) {
        std::fprintf(stderr,
                     "largesum_bench: no _fma kernel runs on this CPU: no shares to sweep\n");
        return 1;
    }
    add_sweep_context(first_region, threads);
    CheckedJsonReporter json_file;
    FiniteJsonReporter json_display;
    const size_t rows = benchmark::RunSpecifiedBenchmarks(
        o.format == "json" ? &json_display : nullptr, o.check_out() ? &json_file : nullptr);
    benchmark::Shutdown();
    std::cout.flush();  // Google Benchmark's table goes through std::cout to stdout
    return exit_status(rows, o, json_file);
}
