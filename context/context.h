// SPDX-License-Identifier: BSD-3-Clause
// What a measurement ran on: the build (compiler, OpenMP runtime, kernel) and
// the machine (CPU model, clock, cores, thread placement, the runtime
// settings in the environment), so that runs of different builds and machines
// can be set side by side. Shared by the front ends and the sweep.
#ifndef LARGESUM_CONTEXT_CONTEXT_H
#define LARGESUM_CONTEXT_CONTEXT_H

#include <string>
#include <vector>

namespace lsum_apps {

// One fact: its key, its value as text, and whether that text is a number
// (written to JSON without quotes).
struct ContextEntry {
    std::string key;
    std::string value;
    bool number = false;
};

// The facts, in a fixed order; the runtime settings from the environment
// (OMP_*, GOMP_*, KMP_*, LIBOMP_*) only where set, sorted by name.
std::vector<ContextEntry> context();

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so the result is valid JSON whatever the text held.
std::string json_string(const std::string& text);

// The context as the members of a JSON object, without the braces.
std::string context_json_members();

}  // namespace lsum_apps

#endif  // LARGESUM_CONTEXT_CONTEXT_H
