// SPDX-License-Identifier: BSD-3-Clause
// The per-CPU screen: one thread pinned to each CPU runs every kernel the CPU
// has (the FMA kernels at several shares) over the same seeded ranges, round
// after round. Every result's bits are fixed by the order of additions, so
// each range has one right answer, which the CPUs must agree on; a CPU that
// gives another is retested on itself and on others before it is named.
#ifndef LARGESUM_APPS_SCREEN_SCREEN_H
#define LARGESUM_APPS_SCREEN_SCREEN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernels/table.h"

namespace lsum::screen {

// One way to compute a range: a kernel, at a share for an FMA kernel
// (`eighths`, or -1 for the division kernels and the fixed order's scalar
// form, which `kernel` null stands for).
struct Variant {
    const Kernel* kernel;
    int eighths;
    bool automatic;  // the share this process's automatic choice gives
    std::string label() const;
    std::string kernel_name() const;
    std::string share_name() const;  // "0/8", "–"
};

struct Range {
    int64_t first, count;
    std::string text() const;  // "first +count", as the reports name it
};

// The ranges of one round: a fixed function of the seed and the round.
std::vector<Range> ranges_for(uint64_t seed, int64_t round);

// The steps that `v` runs, and the sum of `range` in the fixed order by `v`.
StepsFn steps_of(const Variant& v);
double sum_by(const Variant& v, const Range& range);

// Every variant this CPU runs: each kernel it has, each FMA kernel at 0/8,
// 8/8 and its automatic share, and the scalar form.
std::vector<Variant> all_variants();

struct Place {
    int cpu;
    std::optional<int> core, package;
};

// A result that no retest explained away: the CPU computed `got` where the
// others agree on `expected`. `reproduced`: the CPU gave a wrong result again
// when retested.
struct Fault {
    Place place;
    Variant variant;
    Range range;
    double expected, got;
    bool reproduced;
};

// What one CPU did with one variant.
struct Tally {
    int cpu;
    Variant variant;
    int64_t terms = 0;
    double seconds = 0.0;
    bool sound = true;
};

struct Plan {
    std::vector<Place> cpus;          // to screen
    std::vector<int> reference_cpus;  // others of the mask, for known answers
    std::vector<Variant> variants;
    uint64_t seed = 0;
    double seconds = 10.0;
};

struct Outcome {
    std::vector<Fault> faults;
    std::vector<Tally> tallies;
    // CPUs that could not be screened to the end (offline, outside the mask),
    // and ranges whose right answer could not be told.
    std::vector<std::string> notes;
    // Some CPUs gave other bits than others and none could be named: a fault
    // somewhere all the same (two CPUs alone, each with its own answer).
    bool disputed = false;
    int64_t rounds = 0;
    double seconds = 0.0;
};

Outcome run_screen(const Plan& plan);

// `v`'s sum of `range` computed by the calling thread pinned to `cpu` (its
// mask put back afterwards); empty where it cannot run there.
std::optional<double> sum_on(int cpu, const Variant& v, const Range& range);

// The bits of a double, as the reports print them.
uint64_t bits_of(double x);

}  // namespace lsum::screen

#endif  // LARGESUM_APPS_SCREEN_SCREEN_H
