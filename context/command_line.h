// SPDX-License-Identifier: BSD-3-Clause
// One convention for every program's command line, through CLI11: options as
// "--name value" or "--name=value", --help and --version on standard output
// with status 0, and bad input as one line on standard error with status 2,
// before anything runs.
#ifndef LARGESUM_CONTEXT_COMMAND_LINE_H
#define LARGESUM_CONTEXT_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output.h"
#include "record.h"

namespace lsum_apps {

// A program's parser: its name, the text that --help prints after the
// options, and --version.
inline void describe(CLI::App& app, const std::string& program, const std::string& footer) {
    app.name(program);
    // A later value wins, as Unix programs have it: a script's defaults can
    // be overridden by the words its caller appends.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(footer);
    app.set_version_flag("--version", version_line(program),
                         "the version, commit, compiler and build type");
    app.get_formatter()->column_width(22);
}

// A whole number from `min` to `max` in plain decimal digits. CLI11 alone
// would take a sign or 0x10 for a count, and 010 for 8: as a transform (not a
// check) it drops leading zeros before CLI11 converts.
inline CLI::Validator whole_number(int64_t min, int64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            const auto all_digits = [](const char* s) {
                return *s != '\0' && std::strspn(s, "0123456789") == std::strlen(s);
            };
            if (text[0] == '-' && all_digits(text.c_str() + 1)) return text + " is negative";
            if (!all_digits(text.c_str())) return "'" + text + "' is not a whole number";
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            errno = 0;
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == ERANGE || value < min || value > max)
                return text + " is out of range (" + std::to_string(min) + " to " +
                       std::to_string(max) + ")";
            return "";
        },
        "");
}

// Parses the command line: -1 to go on with the run, or the status to exit
// with: 0 once --help or --version is printed, 2 after one line for bad
// input. `quiet` prints nothing (the MPI ranks other than 0).
inline int parse_command_line(CLI::App& app, int argc, char** argv, bool quiet = false) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp&) {
        if (quiet) return 0;
        std::fputs(app.help().c_str(), stdout);
    } catch (const CLI::CallForVersion& version) {
        if (quiet) return 0;
        std::printf("%s\n", version.what());
    } catch (const CLI::ParseError& error) {
        if (!quiet)
            std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), error.what());
        return 2;
    }
    return finish_output(app.get_name().c_str());
}

}  // namespace lsum_apps

#endif  // LARGESUM_CONTEXT_COMMAND_LINE_H
