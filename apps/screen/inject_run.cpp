// SPDX-License-Identifier: BSD-3-Clause
// The injection build's options: one flip for a whole screen, or a sweep of
// random flips that measures what the screen catches (report.h).
#include <cinttypes>
#include <cstdio>
#include <random>

#include "inject.h"
#include "report.h"

namespace lsum::screen {

// Only binds each option to a field of `inject`; the fields hold the user's values once
// options.parse has run, and run_injected reads them after that. The ranges given here are all the
// parser checks: whether the CPU is screened and the variant exists depends on the plan, so
// run_injected tests both.
void add_inject_options(context::CommandLine& options, InjectOptions& inject) {
    options.count("--inject-cpu", &inject.cpu, 0, 1 << 20, "C", "flip a bit on CPU C (test build)");
    options.choice("--inject-site", &inject.site, {"term", "index", "accumulator", "sum"},
                   "where the bit flips (default accumulator)");
    options.count("--inject-bit", &inject.bit, 0, 63, "B", "which bit of the double (default 52)");
    options.count("--inject-where", &inject.where, 0, INT64_MAX, "W", "which step, term or lane");
    options.count("--inject-variant", &inject.variant, 0, 1000, "I",
                  "flip in the I-th kernel and share of the kernels: line alone (default all)");
    options.count(
        "--inject-sweep", &inject.sweep, 1, 100000, "N",
        "N random flips on --inject-cpu, a one-round screen each; prints what was caught");
}

namespace {

// Relies on kSiteNames standing in the order of Site, so that a name's position is its enumerator:
// "index" matches at s = 1 and gives Site::kIndex.
Site site_of(const std::string& name) {
    for (int s = 0; s < kSites; ++s)
        if (name == kSiteNames[s]) return static_cast<Site>(s);
    return Site::kSum;
}

// Whether the flip changes any sum of the round on its CPU: else rounding
// absorbed it, and no screen can see it.
bool changes_a_sum(const Plan& plan, const Injection& flip) {
    const std::vector<Range> ranges = ranges_for(plan.seed, 0);
    for (const Variant& v : plan.variants)
        for (const Range& r : ranges) {
            // Armed around sum_on alone: sum_by computes the expected value on the calling thread,
            // which may itself be running on flip.cpu. An empty result is skipped, and bits are
            // compared because == would miss a changed sign of zero.
            set_injection(flip);
            const std::optional<double> flipped = sum_on(flip.cpu, v, r);
            set_injection({});
            if (flipped && bits_of(*flipped) != bits_of(sum_by(v, r))) return true;
        }
    return false;
}

struct SiteCount {
    int flips = 0, changed = 0, caught = 0, others_named = 0;
};

// The seed fixes the flips, so the same plan and options draw the same sweep. The plan's time
// limit is overwritten.
int sweep(const InjectOptions& inject, Plan& plan) {
    std::mt19937_64 random(plan.seed);
    SiteCount counts[kSites];
    plan.seconds = 1e-9;  // one round each
    for (int i = 0; i < inject.sweep; ++i) {
        // One kernel at one share goes wrong, as one faulty unit would.
        const Variant& v = plan.variants[random() % plan.variants.size()];
        // Sites take turns: with N = 10, term and index get three flips each, accumulator and sum
        // two. Braces evaluate left to right, so the bit is drawn before the step.
        const Injection flip{inject.cpu, static_cast<Site>(i % kSites),
                             static_cast<int>(random() % 64), random(), steps_of(v)};
        SiteCount& c = counts[i % kSites];
        ++c.flips;
        if (!changes_a_sum(plan, flip)) continue;
        ++c.changed;
        set_injection(flip);
        const Outcome out = run_screen(plan);
        set_injection({});
        bool caught = false, others = false;
        // The conditional picks which flag to set, so several faults on one CPU count once, and
        // one flip can set both.
        for (const Fault& f : out.faults) (f.place.cpu == flip.cpu ? caught : others) = true;
        c.caught += caught;
        c.others_named += others;
    }
    std::printf(
        "| where the bit flipped | flips | changed a sum | caught | caught of changed | "
        "absorbed by rounding | another CPU named |\n|---|---|---|---|---|---|---|\n");
    for (int s = 0; s < kSites; ++s) {
        const SiteCount& c = counts[s];
        std::printf("| %s | %d | %d | %d | %.3f | %d | %d |\n", kSiteNames[s], c.flips, c.changed,
                    c.caught, c.changed ? static_cast<double>(c.caught) / c.changed : 0.0,
                    c.flips - c.changed, c.others_named);
    }
    return 0;
}

}  // namespace

// Returns -1 to let the ordinary screen go on, otherwise the exit status. Needs the plan's CPUs
// and variants already chosen.
int run_injected(const InjectOptions& inject, Plan& plan) {
    if (inject.cpu < 0) return -1;
    bool screened = false;
    // A CPU held only in reference_cpus does not count as screened.
    for (const Place& p : plan.cpus) screened |= p.cpu == inject.cpu;
    if (!screened) {
        std::fprintf(stderr, "largesum_screen: --inject-cpu: CPU %d is not screened\n", inject.cpu);
        return 2;
    }
    if (inject.sweep > 0) return sweep(inject, plan);
    if (inject.variant >= static_cast<int>(plan.variants.size())) {
        std::fprintf(stderr, "largesum_screen: --inject-variant: only %zu kernels and shares\n",
                     plan.variants.size());
        return 2;
    }
    const StepsFn steps = inject.variant >= 0 ? steps_of(plan.variants[inject.variant]) : nullptr;
    // Left armed on return, so the screen that main runs next carries the flip. A null `steps`
    // matches every kernel.
    set_injection({inject.cpu, site_of(inject.site), inject.bit, inject.where, steps});
    return -1;
}

}  // namespace lsum::screen
