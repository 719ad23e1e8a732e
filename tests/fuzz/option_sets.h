// SPDX-License-Identifier: BSD-3-Clause
// Each front end's options, declared as the program declares them, on a
// CommandLine whose values are kept here, so that a parse can be held to
// what the declarations promise (a count within its bounds, a choice among
// its names, a non-empty text) without running anything. option_names_test
// holds these sets to the programs' own --help.
#ifndef LARGESUM_TESTS_FUZZ_OPTION_SETS_H
#define LARGESUM_TESTS_FUZZ_OPTION_SETS_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "command_line.h"

namespace lsum::fuzz {

class Declared {
public:
    explicit Declared(context::CommandLine& options) : options_(options) {}
    void count(const std::string& name, int64_t min, int64_t max, const std::string& type,
               const std::string& help);
    void flag(const std::string& name, const std::string& help);
    void text(const std::string& name, const std::string& type, const std::string& help,
              bool non_empty = false);
    void choice(const std::string& name, const std::vector<std::string>& choices,
                const std::string& help);
    void pass_on_others();
    // After a parse that goes on with the run: "" when every value keeps its
    // declaration's promise, else the one it broke.
    std::string broken() const;

private:
    struct Count {
        std::string name;
        int64_t min, max, value;
    };
    struct Text {
        std::string name;
        bool non_empty;
        std::vector<std::string> choices;  // empty: any text
        std::string value;
    };
    context::CommandLine& options_;
    // Deques: the CommandLine keeps pointers to these values.
    std::deque<Count> counts_;
    std::deque<Text> texts_;
    std::deque<bool> flags_;
};

struct OptionSet {
    const char* program;
    void (*declare)(Declared&);
};

// largesum, largesum_info, largesum_screen, largesum_mpi, largesum_offload
// and largesum_bench, in that order.
const std::vector<OptionSet>& option_sets();

}  // namespace lsum::fuzz

#endif  // LARGESUM_TESTS_FUZZ_OPTION_SETS_H
