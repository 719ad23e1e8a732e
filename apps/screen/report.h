// SPDX-License-Identifier: BSD-3-Clause
// What the screen prints, and its Prometheus gauges.
#ifndef LARGESUM_APPS_SCREEN_REPORT_H
#define LARGESUM_APPS_SCREEN_REPORT_H

#include <ctime>
#include <string>

#include "command_line.h"
#include "output_file.h"
#include "screen.h"

namespace lsum::screen {

// The seed (to replay), the CPUs and every variant that will run.
void print_plan(const Plan& plan);
// Each fault with where it happened, the notes and the closing line; the
// exit status: 0 all sound, 3 a CPU named.
int print_outcome(const Plan& plan, const Outcome& outcome);
// The gauges in the textfile collector's format, through `file` (opened
// before the screen, so that a target it refuses costs no screen); false,
// with one line on standard error, where they cannot be written.
bool write_prom(context::OutputFile& file, const Outcome& outcome, std::time_t now);

#if defined(LARGESUM_SCREEN_INJECT)
struct InjectOptions {
    int cpu = -1;
    std::string site = "accumulator";
    int bit = 52;
    uint64_t where = 0;
    int variant = -1;  // the one kernel and share that goes wrong (as listed); -1: all
    int sweep = 0;     // that many random flips on cpu, each a one-round screen
};
void add_inject_options(context::CommandLine& options, InjectOptions& inject);
// -1 to go on with the screen (its flip set), or the status of a sweep.
int run_injected(const InjectOptions& inject, Plan& plan);
#endif

}  // namespace lsum::screen

#endif  // LARGESUM_APPS_SCREEN_REPORT_H
