// SPDX-License-Identifier: BSD-3-Clause
// The front ends' option sets (see the header); each mirrors the program's
// own declarations in apps/ and bench/.
#include "option_sets.h"

#include <algorithm>

#include "largesum.h"

namespace lsum::fuzz {

// Declares each program's options on a command-line parser and keeps the limits beside the value
// that the parse writes, so that a parse can be checked without running the program. option_sets()
// pairs a program name with a function that makes calls such as count(), text() and choice() on a
// Declared. Each call first appends a record to a deque, then hands the parser a pointer into it.
// After the parse, broken() compares those records with their own limits, so the Declared must
// stay in place for as long as the parser may write through the pointers.
void Declared::count(const std::string& name, int64_t min, int64_t max, const std::string& type,
                     const std::string& help) {
    // Kept as int64_t: the value the parse stores, before a program's cast.
    counts_.push_back({name, min, max, 0});
    // The pointer stays valid through later declarations because push_back on a deque does not
    // move the elements already there.
    options_.count(name, &counts_.back().value, min, max, type, help);
}

void Declared::flag(const std::string& name, const std::string& help) {
    flags_.push_back(false);
    // A plain bool* can be taken because a deque<bool> holds real bools; vector<bool> packs its
    // bits and has none to point at.
    bool* value = &flags_.back();
    options_.flag(name, value, help);
}

void Declared::text(const std::string& name, const std::string& type, const std::string& help,
                    bool non_empty) {
    texts_.push_back({name, non_empty, {}, ""});
    options_.text(name, &texts_.back().value, type, help, non_empty);
}

void Declared::choice(const std::string& name, const std::vector<std::string>& choices,
                      const std::string& help) {
    // non_empty can stay false: the membership test in broken() already rejects an empty value
    // that is not among the choices.
    texts_.push_back({name, false, choices, ""});
    options_.choice(name, &texts_.back().value, choices, help);
}

void Declared::pass_on_others() {
    flags_.push_back(false);
    options_.pass_on_others(&flags_.back());
}

// Reports the first breach only, counts before texts and each in declaration order. Options not
// given are skipped because their initial values may break the limits themselves: --threads starts
// at 0 here, while its minimum is 1.
std::string Declared::broken() const {
    for (const Count& c : counts_)
        if (options_.given(c.name) && (c.value < c.min || c.value > c.max))
            return c.name + " kept " + std::to_string(c.value) + ", outside " +
                   std::to_string(c.min) + " to " + std::to_string(c.max);
    for (const Text& t : texts_) {
        if (!options_.given(t.name)) continue;
        if (t.non_empty && t.value.empty()) return t.name + " kept an empty value";
        if (!t.choices.empty() &&
            std::find(t.choices.begin(), t.choices.end(), t.value) == t.choices.end())
            return t.name + " kept '" + t.value + "', none of its choices";
    }
    return "";
}

namespace {

constexpr int64_t kMaxRepeat = 1000000;

// Asks the linked library for the names, so the choices follow its kernels; "order" is no kernel
// of that list and goes in front only on request.
std::vector<std::string> kernel_names(bool with_order) {
    std::vector<std::string> names;
    if (with_order) names.push_back("order");
    for (int k = 0; k < largesum_kernel_count(); ++k) names.push_back(largesum_kernel_name(k));
    return names;
}

void largesum_options(Declared& o) {
    o.count("--threads", 1, LARGESUM_MAX_THREADS, "T", "OpenMP threads (default 1)");
    o.count("--terms", 0, INT64_MAX, "N", "terms, 0 to 9223372036854775807 (default 100000000)");
    o.count("--repeat", 1, kMaxRepeat, "R", "timed runs (default 1)");
    o.choice("--kernel", kernel_names(false), "the kernel to run");
    o.flag("--json", "one JSON record per run instead of the two lines");
}

void info_options(Declared& o) { o.flag("--tune", "measure and save this machine's FMA shares"); }

void screen_options(Declared& o) {
    o.text("--cpus", "LIST", "CPUs to screen", true);
    // Kept as text, so broken() checks only that it is not empty, not that it is a number.
    o.text("--seconds", "S", "the whole screen's time", true);
    o.count("--seed", 0, INT64_MAX, "N", "the ranges' seed");
    o.choice("--kernel", kernel_names(true), "screen with this kernel alone");
    o.text("--prom", "FILE", "also write Prometheus gauges", true);
}

void mpi_options(Declared& o) {
    o.count("--terms", 0, INT64_MAX, "N", "terms in all");
    o.count("--threads", 1, LARGESUM_MAX_THREADS, "T", "OpenMP threads per rank");
    o.count("--repeat", 1, kMaxRepeat, "K", "timed runs");
    o.flag("--json", "one JSON record instead of the text report");
    o.text("--output", "F", "rank 0 writes the report to the file F", true);
}

void offload_options(Declared& o) {
    o.count("--terms", 0, INT64_MAX, "N", "terms in all");
    // Up to 1048576.
    o.count("--teams", 1, int64_t{1} << 20, "T", "teams");
    o.count("--threads", 1, LARGESUM_MAX_THREADS, "P", "threads per team");
    o.count("--device", 0, 1 << 20, "D", "the device number");
    o.count("--repeat", 1, kMaxRepeat, "K", "timed runs after the warm-up");
    o.choice("--fold", {"runtime", "host"}, "runtime (default) or host");
    o.flag("--allow-host", "accept a region that ran on the host (status 0)");
    o.flag("--json", "one JSON record instead of the text report");
}

void bench_options(Declared& o) {
    o.pass_on_others();
    o.choice("--largesum_sweep", {"default", "full", "shares"}, "default, full or shares");
    o.count("--benchmark_repetitions", 1, 100000, "N", "repetitions of each row");
    // Without the non_empty argument an empty file name passes broken(), unlike the two times
    // below.
    o.text("--benchmark_out", "FILE", "write the rows to FILE too");
    o.choice("--benchmark_format", {"console", "json", "csv"}, "on standard output");
    o.choice("--benchmark_out_format", {"json", "console", "csv"}, "in --benchmark_out");
    o.text("--benchmark_min_time", "S", "each row's least time", true);
    o.text("--benchmark_min_warmup_time", "S", "each row's warm-up", true);
    o.choice("--benchmark_time_unit", {"ns", "us", "ms", "s"}, "for the rows' times");
}

}  // namespace

// Built once, at the first call, and the reference stays valid afterwards. The table holds only
// function pointers, so kernel names are looked up when a caller runs declare, not here.
const std::vector<OptionSet>& option_sets() {
    static const std::vector<OptionSet> sets = {
        {"largesum", largesum_options},        {"largesum_info", info_options},
        {"largesum_screen", screen_options},   {"largesum_mpi", mpi_options},
        {"largesum_offload", offload_options}, {"largesum_bench", bench_options}};
    return sets;
}

}  // namespace lsum::fuzz
