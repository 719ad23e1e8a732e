// SPDX-License-Identifier: BSD-3-Clause
// Console benchmark. Without arguments: the fixed run of largesum on one
// thread over 10^8 terms, two lines. --threads, --terms, --repeat and
// --kernel time other work, two lines per run; --json gives one record per
// run instead. It exits with 0 once that reached standard output, with 1 and
// a message on standard error when it could not be written (a full disk, a
// closed stream), and with 2 on an argument it does not take, so that a
// mistyped option is not taken for a run with it.
#include "largesum.h"

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "output.h"
#include "record.h"

namespace {

constexpr int32_t kMaxRepeat = 1000000;

const char kFooter[] =
    "Without options: adds the first 100000000 terms of 1/1^2 + 1/2^2 + ... as an OpenMP\n"
    "reduction on one thread and prints the sum and the seconds of the parallel region:\n"
    "  Result: 1.644934\n"
    "  Time: 0.016020\n"
    "The options change the work; each run prints the same two lines. With --json it\n"
    "prints one record per run instead: the sum to the last bit, the seconds, the team\n"
    "that ran, and the build, machine and CPU (docs/records.md). A team smaller than\n"
    "--threads (OMP_THREAD_LIMIT, OMP_DYNAMIC) is reported as it ran, with a warning on\n"
    "standard error.\n"
    "Exit status: 0 when the output was written, 1 when standard output cannot be\n"
    "written, 2 for an argument it does not take.";

std::vector<std::string> kernel_names() {
    std::vector<std::string> names;
    for (int k = 0; k < largesum_kernel_count(); ++k) names.push_back(largesum_kernel_name(k));
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    lsum::context::keep_output_errors();
    int32_t threads = 1;
    int64_t terms = 100000000;
    int32_t repeat = 1;
    std::string kernel;
    bool json = false;
    lsum::context::CommandLine options("largesum", kFooter);
    options.count("--threads", &threads, 1, LARGESUM_MAX_THREADS, "T",
                  "OpenMP threads (default 1)");
    options.count("--terms", &terms, 0, INT64_MAX, "N",
                  "terms, 0 to 9223372036854775807 (default 100000000)");
    options.count("--repeat", &repeat, 1, kMaxRepeat, "R", "timed runs (default 1)");
    options.choice(
        "--kernel", &kernel, kernel_names(),
        "the kernel to run (default: the first this CPU runs; largesum_info lists them)");
    options.flag("--json", &json, "one JSON record per run instead of the two lines");
    if (const int status = options.parse(argc, argv); status >= 0) return status;
    if (!kernel.empty() && largesum_set_kernel(kernel.c_str()) == 0) {
        std::fprintf(stderr, "largesum: --kernel: %s cannot run on this CPU (see --help)\n",
                     kernel.c_str());
        return 2;
    }

    for (int32_t run = 0; run < repeat; ++run) {
        const lsum::context::RunStart started =
            json ? lsum::context::run_start() : lsum::context::RunStart{};
        double sum = 0.0;
        const double seconds = largesum(threads, terms, &sum);
        lsum::context::warn_if_smaller_team("largesum", threads);
        if (json) {
            std::printf("%s\n",
                        lsum::context::run_record("largesum", started, threads, terms, sum, seconds)
                            .c_str());
        } else {
            std::printf("Result: %f\nTime: %f\n", sum, seconds);
        }
        // Each run reaches its reader as it ends, and none runs that no one
        // can read.
        if (!lsum::context::flush_now()) break;
    }
    return lsum::context::finish_output("largesum");
}
