// SPDX-License-Identifier: BSD-3-Clause
// Console benchmark: the fixed run of largesum on one thread over 10^8 terms.
// It takes no setting. It prints two lines, or with --json one record of the
// run. It exits with 0 once that reached standard output, with 1 and a
// message on standard error when it could not be written (a full disk, a
// closed stream), and with 2 on an argument it does not take, so that a
// mistyped option is not taken for a run with it.
#include "largesum.h"

#include <cstdio>

#include "command_line.h"
#include "output.h"
#include "record.h"

int main(int argc, char** argv) {
    lsum_apps::keep_output_errors();
    bool json = false;
    lsum_apps::CommandLine options(
        "largesum",
        "Adds the first 100000000 terms of 1/1^2 + 1/2^2 + ... as an OpenMP reduction on one\n"
        "thread and prints the sum and the seconds of the parallel region:\n"
        "  Result: 1.644934\n"
        "  Time: 0.016020\n"
        "With --json it prints one record of the run instead: the sum to the last bit, the\n"
        "seconds, and the build, machine and CPU that ran it (docs/records.md).\n"
        "Exit status: 0 when the output was written, 1 when standard output cannot be\n"
        "written, 2 for an argument it does not take.");
    options.flag("--json", &json, "one JSON record of the run instead of the two lines");
    if (const int status = options.parse(argc, argv); status >= 0) return status;

    constexpr int32_t kThreads = 1;
    constexpr int64_t kTerms = 100000000;
    const std::string started = json ? lsum_apps::utc_now() : "";
    double sum = 0.0;
    const double seconds = largesum(kThreads, kTerms, &sum);
    if (json) {
        std::printf(
            "%s\n",
            lsum_apps::run_record("largesum", started, kThreads, kTerms, sum, seconds).c_str());
    } else {
        std::printf("Result: %f\nTime: %f\n", sum, seconds);
    }
    return lsum_apps::finish_output("largesum");
}
