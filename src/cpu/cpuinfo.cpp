// SPDX-License-Identifier: BSD-3-Clause
// Linux's /proc/cpuinfo, for what the CPU does not tell a program itself.
#include <fstream>
#include <string>

#include "cpu.h"

namespace lsum {

#if defined(__linux__)
namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

}  // namespace
#endif

std::string cpuinfo(const char* key) {
#if !defined(__linux__)
    (void)key;
    return "";  // a Windows program under Wine must not read its host's
#else
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && trimmed(line.substr(0, colon)) == key)
            return trimmed(line.substr(colon + 1));
    }
    return "";
#endif
}

}  // namespace lsum
