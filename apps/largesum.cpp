// SPDX-License-Identifier: BSD-3-Clause
// Console benchmark: the fixed run of largesum on one thread over 10^8 terms.
// It takes no setting; it exits with 0 once its two lines reached standard
// output, with 1 and a message on standard error when they could not be
// written (a full disk, a closed stream), and with 2 on an argument other
// than --help, so that a mistyped option is not taken for a run with it.
#include "largesum.h"

#include <cstdio>
#include <cstring>

#include "output.h"

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int main(int argc, char** argv) {
    lsum_apps::keep_output_errors();
    if (argc == 2 && is_help(argv[1])) {
        std::fputs(
            "Usage: largesum\n"
            "Adds the first 100000000 terms of 1/1^2 + 1/2^2 + ... as an OpenMP reduction on one\n"
            "thread and prints the sum and the seconds of the parallel region:\n"
            "  Result: 1.644934\n"
            "  Time: 0.016020\n"
            "It takes no other argument. Exit status: 0 when both lines were written, 1 when\n"
            "standard output cannot be written, 2 for an argument it does not take.\n",
            stdout);
        return lsum_apps::finish_output("largesum");
    }
    if (argc > 1) {
        const char* unknown = is_help(argv[1]) ? argv[2] : argv[1];
        std::fprintf(stderr, "largesum: unknown argument '%s' (see --help)\n", unknown);
        return 2;
    }
    double sum = 0.0;
    const double seconds = largesum(1, 100000000, &sum);
    std::printf("Result: %f\nTime: %f\n", sum, seconds);
    return lsum_apps::finish_output("largesum");
}
