// SPDX-License-Identifier: BSD-3-Clause
// A row's floors, each resource's loop run in turn beside the row's timed
// runs (FloorRuns), and the counters that hold the runs against them
// (counters.cpp).
#ifndef LARGESUM_BENCH_FLOORS_H
#define LARGESUM_BENCH_FLOORS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kernels/shares.h"
#include "kernels/table.h"

namespace lsum::sweep {

template <class F>
inline double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Runs of fewer than this many ticks read in whole ticks (libomp's clock
// ticks in microseconds, and a 10^3-term run is shorter than one): their
// median and fastest are the tick's, not the run's.
inline constexpr double kResolvedTicks = 100.0;

// The tick of the clock that largesum() reads: OpenMP's where it resolves a
// microsecond or better, else the steady clock's, as the library decides.
double clock_tick();

// What a row reports as its run: the median, or where the clock is too coarse
// for it, the mean, which many runs average to well below a tick.
double typical(const std::vector<double>& runs);

// The floors of a row's work, each run on one thread over one core's share of
// the terms, so that a floor run takes as long as a perfect run of the row on
// min(threads, cores) cores would: the divider's loop and the add chain at
// the kernel's clock (with work of its width beside it); for an FMA kernel
// at share k also the FMA units' loop and the two units together. The
// divider then has (8 - k)/8 of the vectors. Apart from the floor, the add
// chain alone at the full clock: the fixed order's own limit.
struct FloorRuns {
    const lsum::Floors& loops;
    int eighths;
    int64_t share;
    std::vector<double> divider, add_chain, full_clock_chain, ports, together;

    bool shared() const { return loops.together != nullptr; }

    // Takes the floors in turn, one floor run after each timed run: drift of
    // the host's clock then hits the runs and their floors alike.
    void measure_one() {
        const size_t taken = divider.size() + add_chain.size() + full_clock_chain.size() +
                             ports.size() + together.size();
        switch (taken % (shared() ? 5 : 3)) {
            case 0:
                divider.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(loops.divisions(share)); }));
                break;
            case 1:
                add_chain.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(loops.chain(share)); }));
                break;
            case 2:
                full_clock_chain.push_back(
                    seconds_of([&] { benchmark::DoNotOptimize(lsum::add_chain_alone(share)); }));
                break;
            case 3:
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

// A row's counters against its floors: the rate, the floor and each
// resource's ratio, the spreads, and how many floor runs went in.
void report_floors(benchmark::State& state, const std::vector<double>& runs, double ticks,
                   int64_t terms, FloorRuns& floors);

}  // namespace lsum::sweep

#endif  // LARGESUM_BENCH_FLOORS_H
