// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: an input is the words of a command line, split at NUL
// bytes, given to every front end's option set (option_sets.h) and each word
// to the screen's --cpus list. A parse must end in -1 (go on), 0 (--help,
// --version) or 2 (refused, as every "--name=" without a value is), print
// nothing in quiet mode, and keep only values its declarations allow. An
// input that starts with '=' sets LARGESUM_FMA_EIGHTHS to its first word's
// rest, which every parse reads.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "option_sets.h"

// The screen's own list parser and its bounds, from its source, whose main
// is renamed so that this target keeps libFuzzer's.
#define main largesum_screen_main
#include "screen/main.cpp"
#undef main

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "options_fuzz: %s\n", what.c_str());
    std::abort();
}

void check_cpu_list(const std::string& word) {
    std::vector<int> cpus;
    if (!cpu_list(word, cpus).empty()) cpus.clear();
    if (!cpus.empty() && word.find_first_not_of("0123456789,-") != std::string::npos)
        fail("--cpus took '" + word + "'");
    for (size_t i = 0; i < cpus.size(); ++i)
        if (cpus[i] < 0 || cpus[i] > kLargestCpu || (i > 0 && cpus[i] <= cpus[i - 1]))
            fail("--cpus '" + word + "' gave CPU " + std::to_string(cpus[i]));
}

// Standard output is a memory file of this process's own (no file on disk):
// a quiet parse that prints leaves it longer.
long printed() {
    std::fflush(stdout);
    struct stat info {};
    return fstat(STDOUT_FILENO, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Whether `words` hold "--name=" with nothing after it before a "--": such a
// word is refused, as CLI11 would take the next word for its value.
bool empty_value(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (w == "--") return false;
        if (w.size() > 3 && w.compare(0, 2, "--") == 0 && w.find('=') == w.size() - 1) return true;
    }
    return false;
}

void parse_with(const lsum::fuzz::OptionSet& set, std::vector<std::string> words) {
    lsum::context::CommandLine options(set.program, "");
    lsum::fuzz::Declared declared(options);
    set.declare(declared);
    std::vector<char*> argv;
    words.insert(words.begin(), set.program);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const long before = printed();
    const int status = options.parse(static_cast<int>(words.size()), argv.data(), true);
    if (printed() != before) fail(std::string(set.program) + ": a quiet parse printed");
    if (status != -1 && status != 0 && status != 2)
        fail(std::string(set.program) + ": parse returned " + std::to_string(status));
    if (status != 2 && empty_value(words))
        fail(std::string(set.program) + ": an empty --name= value taken, status " +
             std::to_string(status));
    if (status == -1)
        if (const std::string broken = declared.broken(); !broken.empty())
            fail(std::string(set.program) + ": " + broken);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int fd = memfd_create("options_fuzz_stdout", 0);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail("no memory file for standard output");
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    if (!words[0].empty() && words[0][0] == '=') {
        setenv("LARGESUM_FMA_EIGHTHS", words[0].c_str() + 1, 1);
        words.erase(words.begin());
    } else {
        unsetenv("LARGESUM_FMA_EIGHTHS");
    }
    for (const std::string& w : words) check_cpu_list(w);
    for (const lsum::fuzz::OptionSet& set : lsum::fuzz::option_sets()) parse_with(set, words);
    return 0;
}
