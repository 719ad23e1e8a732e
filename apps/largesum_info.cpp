// SPDX-License-Identifier: BSD-3-Clause
// Prints the context of this build and machine as one JSON object: compiler,
// OpenMP runtime, the kernel that largesum() chooses, clock and placement.
// tools/compare.sh runs it beside each build's console program.
#include <cstdio>
#include <cstring>

#include "context.h"
#include "output.h"

int main(int argc, char** argv) {
    lsum_apps::keep_output_errors();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "Usage: largesum_info\n"
            "Prints this build's and machine's context as one JSON object: compiler, OpenMP\n"
            "runtime, the kernel that largesum() chooses, clock and thread placement.\n",
            stdout);
        return lsum_apps::finish_output("largesum_info");
    }
    if (argc > 1) {
        std::fprintf(stderr, "largesum_info: unknown argument '%s' (see --help)\n", argv[1]);
        return 2;
    }
    std::printf("{%s}\n", lsum_apps::context_json_members().c_str());
    return lsum_apps::finish_output("largesum_info");
}
