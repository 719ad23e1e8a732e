// SPDX-License-Identifier: BSD-3-Clause
// Prints the record of this build and machine without a run: version,
// commit, build, machine, OpenMP runtime and settings, the kernel that
// largesum() chooses, and the CPUs this process may use.
#include <cstdio>

#include "command_line.h"
#include "output.h"
#include "record.h"

int main(int argc, char** argv) {
    lsum::context::keep_output_errors();
    lsum::context::CommandLine options(
        "largesum_info",
        "Prints this build's and machine's record as one JSON object, without a "
        "run:\nversion, commit, build, machine, OpenMP runtime and settings, the "
        "kernel that\nlargesum() chooses and the CPUs this process may use "
        "(docs/records.md).");
    if (const int status = options.parse(argc, argv); status >= 0) return status;
    std::printf("%s\n", lsum::context::info_record("largesum_info").c_str());
    return lsum::context::finish_output("largesum_info");
}
