// SPDX-License-Identifier: BSD-3-Clause
// The screen's report and gauges (report.h).
#include "report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>

#include "machine.h"
#include "output.h"

namespace lsum::screen {

namespace {

std::string place_text(const Place& p) {
    // The microcode is taken from context::machine(), not from the Place; what cannot be read is
    // printed as "unknown".
    const std::string microcode = context::machine().microcode.value_or("unknown");
    return "CPU " + std::to_string(p.cpu) + " (core " +
           (p.core ? std::to_string(*p.core) : "unknown") + ", package " +
           (p.package ? std::to_string(*p.package) : "unknown") + ", microcode " + microcode + ")";
}

std::string hex(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", x, bits_of(x));
    return text;
}

}  // namespace

void print_plan(const Plan& plan) {
    std::printf("largesum_screen: seed %" PRIu64 " (--seed %" PRIu64
                " replays it), %zu CPUs, up to %g s\n",
                plan.seed, plan.seed, plan.cpus.size(), plan.seconds);
    std::string kernels;
    for (const Variant& v : plan.variants) kernels += (kernels.empty() ? "" : ", ") + v.label();
    std::printf("kernels: %s\n", kernels.c_str());
}

// Prints the faults, the notes and a one-line verdict, and returns the verdict as the exit status,
// 0 or 3; main replaces it with 1 when the output could not be written.
int print_outcome(const Plan& plan, const Outcome& outcome) {
    // A set, because one CPU can have many faults: faults on 5, 2 and 5 end as "named CPU 2, 5".
    std::set<int> named;
    for (const Fault& f : outcome.faults) {
        std::printf("FAULT: %s: %s, range %s: expected %s, got %s (%s)\n",
                    place_text(f.place).c_str(), f.variant.label().c_str(), f.range.text().c_str(),
                    hex(f.expected).c_str(), hex(f.got).c_str(),
                    f.reproduced ? "again on retest" : "once; right on retest");
        named.insert(f.place.cpu);
    }
    for (const std::string& note : outcome.notes) std::printf("note: %s\n", note.c_str());
    std::printf("%zu CPUs, %zu kernels and shares each, %" PRId64 " rounds of 8 ranges in %.1f s: ",
                plan.cpus.size(), plan.variants.size(), outcome.rounds, outcome.seconds);
    if (named.empty() && outcome.notes.empty()) {
        std::printf("all sound\n");
        return 0;
    }
    // A dispute without a culprit still returns 3, so a caller that looks only at the status does
    // not take it for a pass. This test must precede the next one, which would return 0 for the
    // same outcome.
    if (named.empty() && outcome.disputed) {
        std::printf("CPUs disagree, and none could be named\n");
        return 3;
    }
    if (named.empty()) {
        std::printf("no CPU named, but see the notes\n");
        return 0;
    }
    std::string list;
    for (int c : named) list += (list.empty() ? "" : ", ") + std::to_string(c);
    std::printf("named CPU %s\n", list.c_str());
    return 3;
}

// True only when both the write and the commit succeed; a failed write skips the commit. `now` is
// passed in, so every sample of the timestamp gauge carries the same time.
bool write_prom(context::OutputFile& file, const Outcome& outcome, std::time_t now) {
    // The whole text is built in memory first and handed to the file in one write.
    std::ostringstream f;
    struct Gauge {
        const char* name;
        const char* help;
        std::function<void(std::ostream&, const Tally&)> value;
    } gauges[] = {
        {"largesum_screen_sound",
         "1 if every range this CPU computed with this kernel and share had the right bits",
         [](std::ostream& o, const Tally& t) { o << (t.sound ? 1 : 0); }},
        {"largesum_screen_seconds", "seconds this CPU spent on this kernel and share",
         [](std::ostream& o, const Tally& t) { o << t.seconds; }},
        {"largesum_screen_terms", "terms this CPU added with this kernel and share",
         [](std::ostream& o, const Tally& t) { o << t.terms; }},
        {"largesum_screen_last_run_timestamp_seconds", "when the screen ended (Unix time)",
         [now](std::ostream& o, const Tally&) { o << static_cast<long long>(now); }}};
    // Gauges outside, tallies inside: the Prometheus text format wants all samples of a metric
    // together under its HELP and TYPE lines. Two tallies give four groups of two header lines and
    // two samples. Without tallies only the headers are written.
    for (const Gauge& g : gauges) {
        f << "# HELP " << g.name << ' ' << g.help << "\n# TYPE " << g.name << " gauge\n";
        for (const Tally& t : outcome.tallies) {
            // CPU, kernel and share together tell the samples of one gauge apart; two tallies
            // equal in all three would repeat a series.
            f << g.name << "{cpu=\"" << t.cpu << "\",kernel=\"" << t.variant.kernel_name()
              << "\",share=\"" << t.variant.share_name() << "\"} ";
            g.value(f, t);
            f << '\n';
        }
    }
    // The report's lines first, where the gauges go to /dev/stdout too.
    context::flush_now();
    return file.write(f.str()) && file.commit() == 0;
}

}  // namespace lsum::screen
