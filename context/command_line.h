// SPDX-License-Identifier: BSD-3-Clause
// One convention for every program's command line: options as "--name value"
// or "--name=value" (the last one given wins), --help and --version on
// standard output with status 0, and bad input as one line on standard error
// with status 2, before anything runs. CLI11 does the parsing, behind this
// class, so that it is compiled once and not in every program.
#ifndef LARGESUM_CONTEXT_COMMAND_LINE_H
#define LARGESUM_CONTEXT_COMMAND_LINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lsum::context {

class CommandLine {
public:
    // `footer` follows the options in --help; --version prints version_line().
    CommandLine(const std::string& program, const std::string& footer);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // A whole number from `min` to `max` in plain decimal digits: no sign, no
    // 0x, and 010 is ten (CLI11 alone would read it as octal).
    template <class Int>
    void count(const std::string& name, Int* value, int64_t min, int64_t max,
               const std::string& type, const std::string& help) {
        add_count(name, min, max, type, help, [value](int64_t v) { *value = static_cast<Int>(v); });
    }
    void flag(const std::string& name, bool* value, const std::string& help);
    // Any text; with `non_empty`, an empty one is refused.
    void text(const std::string& name, std::string* value, const std::string& type,
              const std::string& help, bool non_empty = false);
    void choice(const std::string& name, std::string* value,
                const std::vector<std::string>& choices, const std::string& help);
    // For a program whose other arguments go on to another parser: they are
    // kept (remaining()), and --help only sets `*help`.
    void pass_on_others(bool* help);

    // -1 to go on with the run, or the status to exit with: 0 once --help or
    // --version is printed, 2 after one line for bad input. `quiet` prints
    // nothing (the MPI ranks other than 0).
    int parse(int argc, char** argv, bool quiet = false);
    bool given(const std::string& name) const;
    std::vector<std::string> remaining() const;
    std::string help() const;

private:
    void add_count(const std::string& name, int64_t min, int64_t max, const std::string& type,
                   const std::string& help, std::function<void(int64_t)> store);
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// A time in seconds written as a plain decimal ("10", "0.05"), or nullopt:
// strtod alone also takes " 1", 0x10 (sixteen) and 1e300. The caller holds
// it to its own bounds.
std::optional<double> plain_seconds(const std::string& text);

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_COMMAND_LINE_H
