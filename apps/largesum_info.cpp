// Prints the context of this build and machine as one JSON object: compiler,
// OpenMP runtime, the kernel that largesum() chooses, clock and placement.
// tools/compare.sh runs it beside each build's console program.
#include <cstdio>

#include "context.h"

int main() {
    std::printf("{%s}\n", lsum_apps::context_json_members().c_str());
    return 0;
}
