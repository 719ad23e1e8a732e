// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: the one file the C++ code reads, a machine's tuning
// file (src/kernels/tuning.h), as every process parses it. The programs
// read no records: they write them. An input that starts with '@' has this
// machine's head (format and identity lines) in place of that byte, so that
// the share lines are reached. A parse must accept this machine's own file,
// say why it refuses any other in one bounded line, and keep from a file it
// accepts only shares 0 to 8, at least one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernels/table.h"
#include "kernels/tuning.h"

namespace {

std::string head;  // this machine's file up to its first share line

[[noreturn]] void fail(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "tuning_fuzz: %s, for the file:\n%s\n", what.c_str(), text.c_str());
    std::abort();
}

std::string parsed(const std::string& text, int eighths[]) {
    const std::string why = lsum::parse_tuning(text, eighths);
    // The reason goes into one warning line.
    if (why.find('\n') != std::string::npos || why.size() > 300)
        fail("a reason of more than one bounded line: " + why, text);
    return why;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string own = lsum::tuning_text();
    // Nothing measured under this rounding mode, or no FMA kernel here: no
    // file of this machine to accept.
    if (own.find("\nshare ") == std::string::npos) return 0;
    int eighths[lsum::kMaxKernels];
    if (const std::string why = parsed(own, eighths); !why.empty())
        fail("this machine's own file refused: " + why, own);
    head = own.substr(0, own.find("\nshare ") + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '@') text = head + text.substr(1);
    int eighths[lsum::kMaxKernels];
    if (!parsed(text, eighths).empty()) return 0;
    int count = 0, given = 0;
    lsum::kernel_table(&count);
    for (int i = 0; i < count; ++i) {
        if (eighths[i] < -1 || eighths[i] > 8)
            fail("share " + std::to_string(eighths[i]) + " kept", text);
        given += eighths[i] >= 0;
    }
    if (given == 0) fail("a file without a share accepted", text);
    return 0;
}
