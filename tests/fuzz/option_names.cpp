// SPDX-License-Identifier: BSD-3-Clause
// Prints the --help of one of the fuzz target's option sets, for
// option_names_test.py to hold against the program's own.
#include <cstdio>
#include <cstring>

#include "option_sets.h"

int main(int argc, char** argv) {
    for (const lsum::fuzz::OptionSet& set : lsum::fuzz::option_sets()) {
        if (argc != 2 || std::strcmp(argv[1], set.program) != 0) continue;
        lsum::context::CommandLine options(set.program, "");
        lsum::fuzz::Declared declared(options);
        set.declare(declared);
        std::fputs(options.help().c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: option_names PROGRAM (largesum, largesum_screen, ...)\n");
    return 2;
}
