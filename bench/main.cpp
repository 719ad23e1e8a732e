// SPDX-License-Identifier: BSD-3-Clause
// Sweep front end: largesum() over every kernel the CPU supports, several
// thread counts and term counts, timed by the routine's own clock and held
// against the hardware's floor, the divider or the lanes' add chains, measured
// between the row's own runs. Every result's sum is checked before its time
// is reported.
//
//   largesum_bench                      the default set (well under a minute)
//   largesum_bench --largesum_sweep=full  threads 1..2x cores, 10^3..10^9 terms
// and every Google Benchmark flag (--benchmark_filter, --benchmark_format=json).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "largesum.h"
#include "output.h"
#include "output_file.h"
#include "sweep.h"

namespace {

using namespace lsum::sweep;

// The sweep's own flags; Google Benchmark's follow in --help.
const char kSweepFooter[] =
    "Every kernel, thread count and size, against the division limit:\n"
    "  --largesum_sweep=default  threads 1, cores and 2x cores; 10^3, 10^5, 10^7, 10^8 terms\n"
    "  --largesum_sweep=full     threads 1..2x cores, 10^3..10^9 terms\n"
    "  --largesum_sweep=shares   each _fma kernel at each share 0..8 of its vectors on\n"
    "                            the FMA units: one thread, 10^8 terms, 5 repetitions\n"
    "It exits with 1 and one line when a row's sum is wrong, when no row matches the\n"
    "filter or when --benchmark_out cannot be written; with 2 on a flag it does not take.\n"
    "--benchmark_out=FILE replaces a file whole once the sweep succeeds, through a\n"
    "temporary beside it that an interrupt removes; a device or FIFO is written in\n"
    "place, a symbolic link, folder or socket refused.\n"
    "Google Benchmark's flags:\n";

// The sweep's own flags, and those of Google Benchmark's that it checks
// itself; every other argument goes on to Google Benchmark, which refuses
// what it does not know.
struct SweepOptions {
    bool help = false;
    std::string sweep = "default", out_file, out_format, format, time_unit;
    std::string min_time = "0.2", warmup_time;
    int64_t repeat_rows = 0;
    bool out_given = false;
};

// The reporter of --benchmark_out in each format, each checked. CSV is
// deprecated upstream but still one of its formats, which the sweep keeps.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct FileReporters {
    CheckedReporter<FiniteJsonReporter> json;
    CheckedReporter<benchmark::CSVReporter> csv;
    CheckedReporter<benchmark::ConsoleReporter> console{benchmark::ConsoleReporter::OO_None};

    benchmark::BenchmarkReporter* of(const std::string& format) {
        if (format == "csv") return &csv;
        if (format == "console") return &console;
        return &json;
    }
    bool written(const std::string& format) {
        if (format == "csv") return csv.written();
        if (format == "console") return console.written();
        return json.written();
    }
};
#pragma GCC diagnostic pop

void describe(lsum::context::CommandLine& options, SweepOptions& o) {
    options.pass_on_others(&o.help);
    options.choice("--largesum_sweep", &o.sweep, {"default", "full", "shares"},
                   "default, full or shares (see below)");
    // Google Benchmark sizes a vector by the repetitions unchecked: a
    // negative count ends the process.
    options.count("--benchmark_repetitions", &o.repeat_rows, 1, 100000, "N",
                  "repetitions of each row");
    options.text("--benchmark_out", &o.out_file, "FILE", "write the rows to FILE too", true);
    // Google Benchmark meets a format it does not know by printing its usage
    // and running nothing, with status 0.
    options.choice("--benchmark_format", &o.format, {"console", "json", "csv"},
                   "console (default), json or csv on standard output");
    options.choice("--benchmark_out_format", &o.out_format, {"json", "console", "csv"},
                   "json (default), console or csv in --benchmark_out");
    // Google Benchmark takes any number here, and a unit it does not know
    // prints its usage and runs nothing with status 0.
    options.text("--benchmark_min_time", &o.min_time, "S",
                 "each row's least time, 0 to 86400 seconds (default 0.2)", true);
    options.text("--benchmark_min_warmup_time", &o.warmup_time, "S",
                 "each row's warm-up, 0 to 86400 seconds", true);
    options.choice("--benchmark_time_unit", &o.time_unit, {"ns", "us", "ms", "s"},
                   "ns, us, ms or s for the rows' times");
}

// A time Google Benchmark can run: a plain number of seconds, 0 to a day
// (1e300 would run a row until its iteration cap, negative is meaningless).
int check_seconds(const char* name, const std::string& text) {
    const std::optional<double> seconds = lsum::context::plain_seconds(text);
    if (seconds && *seconds <= 86400) return -1;
    std::fprintf(stderr, "largesum_bench: %s: '%s' is not a time from 0 to 86400 seconds\n", name,
                 text.c_str());
    return 2;
}

// Google Benchmark prints its part of --help and exits 0 on its own: what
// reached standard output is checked on the way out, as every program's is.
void check_help_at_exit() {
    if (const int status = lsum::context::finish_output("largesum_bench"); status != 0)
        _exit(status);
}

// Hands Google Benchmark its flags, the file of --benchmark_out being
// `out_path` (the temporary that replaces it); false if it refuses one.
bool forward_flags(const char* program, const lsum::context::CommandLine& options,
                   const SweepOptions& o, const std::string& out_path) {
    // A shorter minimum time than the library's default (o.min_time) keeps the
    // default set well under a minute on two cores.
    // Google Benchmark keeps pointers into them (the program's name): they
    // live as long as the process.
    static std::vector<std::string> passed;
    passed = {program, "--benchmark_min_time=" + o.min_time};
    if (o.help) {
        std::fputs(options.help().c_str(), stdout);
        std::atexit(check_help_at_exit);
        passed.push_back("--help");
    }
    if (o.repeat_rows > 0)
        passed.push_back("--benchmark_repetitions=" + std::to_string(o.repeat_rows));
    if (o.out_given) passed.push_back("--benchmark_out=" + out_path);
    if (!o.out_format.empty()) passed.push_back("--benchmark_out_format=" + o.out_format);
    if (!o.format.empty()) passed.push_back("--benchmark_format=" + o.format);
    if (!o.time_unit.empty()) passed.push_back("--benchmark_time_unit=" + o.time_unit);
    if (!o.warmup_time.empty()) passed.push_back("--benchmark_min_warmup_time=" + o.warmup_time);
    for (const std::string& arg : options.remaining()) passed.push_back(arg);
    static std::vector<char*> args;
    for (std::string& arg : passed) args.push_back(arg.data());
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    return !benchmark::ReportUnrecognizedArguments(args_count, args.data());
}

// 0, or 1 with one line for each reason: output lost, no row, a failed row,
// a JSON file not written.
int exit_status(size_t rows, const SweepOptions& o, FileReporters& file) {
    int status = lsum::context::finish_output("largesum_bench");
    if (rows == 0) {
        std::fprintf(stderr, "largesum_bench: no row matches the filter\n");
        status = 1;
    }
    if (!failed_rows().empty()) {
        std::string list;
        for (const std::string& row : failed_rows()) list += (list.empty() ? "" : "; ") + row;
        std::fprintf(stderr, "largesum_bench: %zu row(s) failed: %s\n", failed_rows().size(),
                     list.c_str());
        status = 1;
    }
    if (o.out_given && rows > 0 && !file.written(o.out_format)) {
        std::fprintf(stderr, "largesum_bench: cannot write --benchmark_out=%s\n",
                     o.out_file.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Not keep_output_errors(): standard output keeps its own buffering, so
    // the sweep's rows still appear as they are measured.
    lsum::context::ignore_lost_reader();
    lsum::context::CommandLine options("largesum_bench", kSweepFooter);
    SweepOptions o;
    describe(options, o);
    if (const int status = options.parse(argc, argv); status >= 0) return status;
    o.out_given = options.given("--benchmark_out");
    if (const int status = check_seconds("--benchmark_min_time", o.min_time); status >= 0)
        return status;
    if (!o.warmup_time.empty())
        if (const int status = check_seconds("--benchmark_min_warmup_time", o.warmup_time);
            status >= 0)
            return status;
    // Opened before any row: a target it refuses costs no sweep, and a sweep
    // that fails or is interrupted leaves the earlier file as it was.
    lsum::context::OutputFile out;
    if (o.out_given && !o.help)
        if (const int status = out.open("largesum_bench", "--benchmark_out", o.out_file);
            status >= 0)
            return status;

    // The first parallel region of the process, with the runtime's start-up.
    double empty = 0.0;
    const double first_region = largesum(1, 0, &empty);
    if (!forward_flags(argv[0], options, o, out.write_path())) return 2;
    const std::vector<int64_t> threads =
        o.sweep == "shares" ? std::vector<int64_t>{1} : thread_counts(o.sweep == "full");
    if (o.sweep != "shares") {
        register_grid(o.sweep == "full", threads);
    } else if (!register_shares()) {
        std::fprintf(stderr,
                     "largesum_bench: no _fma kernel runs on this CPU: no shares to sweep\n");
        return 1;
    }
    add_sweep_context(first_region, threads);
    FileReporters file;
    FiniteJsonReporter json_display;
    const size_t rows =
        benchmark::RunSpecifiedBenchmarks(o.format == "json" ? &json_display : nullptr,
                                          o.out_given ? file.of(o.out_format) : nullptr);
    benchmark::Shutdown();
    std::cout.flush();  // Google Benchmark's table goes through std::cout to stdout
    const int status = exit_status(rows, o, file);
    return status == 0 && o.out_given ? out.commit() : status;
}
