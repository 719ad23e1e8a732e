// SPDX-License-Identifier: BSD-3-Clause
// Prints the record of this build and machine without a run: version,
// commit, build, machine, OpenMP runtime and settings, the kernel that
// largesum() chooses, and the CPUs this process may use. With --tune, it
// measures this machine's FMA shares at length and saves them in the tuning
// file that every process reads.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "command_line.h"
#include "largesum.h"
#include "output.h"
#include "record.h"

#ifndef _WIN32
#include "output_file.h"
#endif

namespace {

// The whole-file writer is POSIX's: Windows reads a tuning file
// (LARGESUM_TUNING) but has no --tune to write one.
#ifndef _WIN32
// The shares of a tuning file's text, for the line that says what was saved.
std::string shares_of(const std::string& text) {
    std::string said;
    for (size_t at = text.find("\nshare "); at != std::string::npos;
         at = text.find("\nshare ", at + 1)) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 7, end - at - 7);
        const size_t space = line.rfind(' ');
        said += (said.empty() ? "" : ", ") + line.substr(0, space) + " " + line.substr(space + 1) +
                "/8";
    }
    return said.empty() ? "no FMA kernel runs here" : said;
}

int tune() {
    const std::string path = largesum_tuning_file();
    if (path.empty()) {
        std::fprintf(stderr,
                     "largesum_info: --tune: no tuning file (LARGESUM_TUNING is none, and this "
                     "build has no default)\n");
        return 2;
    }
    // The build's default lies under the install's state folder, which a
    // new install may not have yet; a folder the caller named must exist.
    const char* named = std::getenv("LARGESUM_TUNING");
    std::error_code ignored;
    if (named == nullptr || *named == '\0')
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The file is refused (a link, a folder) before a second of measuring.
    lsum::context::OutputFile file;
    if (const int status = file.open("largesum_info", "--tune", path); status >= 0) return status;
    char text[8192];
    const int64_t length = largesum_tune(text, sizeof text);
    if (length < 0 || length >= static_cast<int64_t>(sizeof text)) {
        file.discard();
        std::fprintf(stderr,
                     "largesum_info: --tune: nothing can be measured under this rounding mode\n");
        return 1;
    }
    if (!file.write(std::string(text, static_cast<size_t>(length)))) return 1;
    if (const int status = file.commit(); status != 0) return status;
    std::printf("%s saved in %s\n", shares_of(text).c_str(), path.c_str());
    return lsum::context::finish_output("largesum_info");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    lsum::context::keep_output_errors();
    std::string footer =
        "Prints this build's and machine's record as one JSON object, without a "
        "run:\nversion, commit, build, machine, OpenMP runtime and settings, the "
        "kernel that\nlargesum() chooses and the CPUs this process may use "
        "(docs/records.md).";
#ifndef _WIN32
    footer += std::string(
                  "\n\n--tune measures the FMA kernels' shares on this machine at length (a "
                  "second or\ntwo) and saves them in the tuning file that every process then "
                  "reads:\nLARGESUM_TUNING's path, else ") +
              (*largesum_tuning_file() ? largesum_tuning_file() : "none in this build") +
              " (docs/library.md).";
#endif
    lsum::context::CommandLine options("largesum_info", footer);
#ifndef _WIN32
    bool tuning = false;
    options.flag("--tune", &tuning, "measure and save this machine's FMA shares");
#endif
    if (const int status = options.parse(argc, argv); status >= 0) return status;
#ifndef _WIN32
    if (tuning) return tune();
#endif
    std::printf("%s\n", lsum::context::info_record("largesum_info").c_str());
    return lsum::context::finish_output("largesum_info");
}
