// What a measurement ran on: the build (compiler, OpenMP runtime, kernel) and
// the machine (clock, cores, thread placement), so that runs of different
// builds and machines can be set side by side. Shared by the front ends and
// the sweep.
#ifndef LARGESUM_APPS_CONTEXT_H
#define LARGESUM_APPS_CONTEXT_H

#include <string>
#include <utility>
#include <vector>

namespace lsum_apps {

// Key and value pairs, in a fixed order; every value is text.
std::vector<std::pair<std::string, std::string>> context();

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text);

// The context as the members of a JSON object, without the braces.
std::string context_json_members();

}  // namespace lsum_apps

#endif  // LARGESUM_APPS_CONTEXT_H
