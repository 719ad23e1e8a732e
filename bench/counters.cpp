// SPDX-License-Identifier: BSD-3-Clause
// A row's counters against its floors.
#include <omp.h>

#include <string>
#include <utility>
#include <vector>

#include "floors.h"
#include "statistics.h"

namespace lsum::sweep {

namespace {

using lsum::context::median;
using lsum::context::quantile;

double mean(const std::vector<double>& v) {
    double total = 0.0;
    for (double x : v) total += x;
    return total / static_cast<double>(v.size());
}

double relative_iqr(const std::vector<double>& v) {
    return (quantile(v, 0.75) - quantile(v, 0.25)) / median(v);
}

}  // namespace

double clock_tick() {
    const double tick = omp_get_wtick();
    return tick <= 1e-6 ? tick : 1e-9;
}

double typical(const std::vector<double>& runs) {
    const double m = median(runs);
    return m < kResolvedTicks * clock_tick() ? mean(runs) : m;
}

// A row's counters against its floors: the rate, the floor and each
// resource's ratio, the spreads, and how many floor runs went in.
void report_floors(benchmark::State& state, const std::vector<double>& runs, double ticks,
                   int64_t terms, FloorRuns& floors) {
    while (floors.full_clock_chain.empty() || (floors.shared() && floors.together.empty()))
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
    // Against the order's own limit, the add chain at the full clock; and how
    // much the kernel's width of work slows that chain (the clock's drop).
    state.counters["order_ratio"] = per_run / median(floors.full_clock_chain);
    state.counters["clock_penalty"] = median(floors.add_chain) / median(floors.full_clock_chain);
    if (ticks >= kResolvedTicks)
        state.counters["limit_ratio_best"] = best(runs) / floors.floor(best);
    // Quartiles of fewer than four values say little; and the spread of one
    // value is 0, which in every repetition makes Google Benchmark's cv
    // aggregate 0/0: NaN, which is not JSON.
    if (runs.size() >= 4 && ticks >= kResolvedTicks) state.counters["run_iqr"] = relative_iqr(runs);
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"divider", &floors.divider},
        {"add_chain", &floors.add_chain},
        {"full_clock_chain", &floors.full_clock_chain},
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

}  // namespace lsum::sweep
