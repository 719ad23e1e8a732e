// SPDX-License-Identifier: BSD-3-Clause
// The command lines of every program, through CLI11 (see the header).
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/share_setting.h"
#include "output.h"
#include "record.h"

namespace lsum::context {

struct CommandLine::Parser {
    CLI::App app;
};

namespace {

// The check of count(): a transform, not a check, so that CLI11 converts the
// text without its leading zeros.
CLI::Validator whole_number(int64_t min, int64_t max) {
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

// Whether the words other than --help and --version parse: CLI11 answers
// those two as soon as it meets them, and a mistyped option beside them
// must still be refused.
void parse_without_help(CLI::App& app, int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (i == 0 || (word != "-h" && word != "--help" && word != "--version"))
            rest.push_back(argv[i]);
    }
    app.clear();
    app.parse(static_cast<int>(rest.size()), rest.data());
}

// The library reads LARGESUM_FMA_EIGHTHS and ignores a value it cannot use;
// a program refuses it, as it refuses a bad option.
std::string fma_eighths_problem() {
    const char* text = std::getenv("LARGESUM_FMA_EIGHTHS");
    if (lsum::ShareSetting::parse(text).kind() != lsum::ShareSetting::Kind::kUnusable) return "";
    return std::string("LARGESUM_FMA_EIGHTHS must be 0 to 8, model or timing, not '") + text + "'";
}

// The first word "--name=" with nothing after the "=": CLI11 would take the
// next word for its value (--prom= --kernel=order wrote a file of that name),
// and a parser that words are passed on to may read it as it likes.
std::string empty_value(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        if (word.size() > 3 && word.compare(0, 2, "--") == 0 && word.find('=') == word.size() - 1)
            return word;
    }
    return "";
}

}  // namespace

CommandLine::CommandLine(const std::string& program, const std::string& footer)
    : parser_(new Parser) {
    CLI::App& app = parser_->app;
    app.name(program);
    // A later value wins, as Unix programs have it: a script's defaults can
    // be overridden by the words its caller appends.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        footer +
        "\n\nLARGESUM_FMA_EIGHTHS=K (0 to 8) in the environment fixes how many of every "
        "eight\nvectors the _fma kernels send to the FMA units; =model and =timing choose it "
        "in\nthis process even where the table of measured CPU families knows the CPU.");
    app.set_version_flag("--version", version_line(program),
                         "the version, commit, compiler and build type");
    app.get_formatter()->column_width(22);
}

CommandLine::~CommandLine() = default;

void CommandLine::add_count(const std::string& name, int64_t min, int64_t max,
                            const std::string& type, const std::string& help,
                            std::function<void(int64_t)> store) {
    parser_->app.add_option_function<int64_t>(name, std::move(store), help)
        ->type_name(type)
        ->transform(whole_number(min, max));
}

void CommandLine::flag(const std::string& name, bool* value, const std::string& help) {
    // --json=false would read as a request for text; one spelling, the bare
    // flag, says what runs (--json=true is taken too).
    parser_->app.add_flag(name, *value, help)->disable_flag_override();
}

void CommandLine::text(const std::string& name, std::string* value, const std::string& type,
                       const std::string& help, bool non_empty) {
    CLI::Option* option = parser_->app.add_option(name, *value, help)->type_name(type);
    if (non_empty) option->check([](const std::string& s) { return s.empty() ? "empty" : ""; });
}

void CommandLine::choice(const std::string& name, std::string* value,
                         const std::vector<std::string>& choices, const std::string& help) {
    parser_->app.add_option(name, *value, help)->check(CLI::IsMember(choices));
}

void CommandLine::pass_on_others(bool* help) {
    parser_->app.set_help_flag();
    parser_->app.add_flag("-h,--help", *help, "this text, then the other parser's");
    parser_->app.allow_extras();
}

int CommandLine::parse(int argc, char** argv, bool quiet) {
    CLI::App& app = parser_->app;
    const auto refuse = [&](const CLI::ParseError& error) {
        std::string why = error.what();
        // CLI11 names the flag without its dashes here.
        const std::string override_text = " was given a disallowed flag override";
        if (why.size() > override_text.size() &&
            why.compare(why.size() - override_text.size(), override_text.size(), override_text) ==
                0)
            why = "--" + why.substr(0, why.size() - override_text.size()) + " takes no value";
        if (!quiet)
            std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), why.c_str());
        return 2;
    };
    if (const std::string word = empty_value(argc, argv); !word.empty()) {
        if (!quiet)
            std::fprintf(stderr, "%s: %s has an empty value (see --help)\n", app.get_name().c_str(),
                         word.c_str());
        return 2;
    }
    std::string answer;
    try {
        app.parse(argc, argv);
        const std::string problem = fma_eighths_problem();
        if (problem.empty()) return -1;
        if (!quiet)
            std::fprintf(stderr, "%s: %s (see --help)\n", app.get_name().c_str(), problem.c_str());
        return 2;
    } catch (const CLI::CallForHelp&) {
        answer = app.help();
    } catch (const CLI::CallForVersion& version) {
        answer = std::string(version.what()) + "\n";
    } catch (const CLI::ParseError& error) {
        return refuse(error);
    }
    try {
        parse_without_help(app, argc, argv);
    } catch (const CLI::ParseError& error) {
        return refuse(error);
    }
    if (quiet) return 0;
    std::fputs(answer.c_str(), stdout);
    return finish_output(app.get_name().c_str());
}

std::optional<double> plain_seconds(const std::string& text) {
    if (text.empty() || std::strspn(text.c_str(), "0123456789.") != text.size())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

bool CommandLine::given(const std::string& name) const { return parser_->app.count(name) > 0; }

std::vector<std::string> CommandLine::remaining() const { return parser_->app.remaining(); }

std::string CommandLine::help() const { return parser_->app.help(); }

}  // namespace lsum::context
