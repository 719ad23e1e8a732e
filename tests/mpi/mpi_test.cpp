// SPDX-License-Identifier: BSD-3-Clause
// largesum_mpi run for real under mpiexec: the reduced sum against the folds
// of the per-rank sums computed here, the text report, and bad input.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "mpi_run.h"

namespace {

using namespace lsum::test;

// Runs the program on `ranks` ranks through mpiexec, or on its own (a
// singleton) when `ranks` is 0.
Output run(int ranks, const std::vector<std::string>& args) {
    std::string command;
    if (ranks > 0)
        command = quoted(LARGESUM_MPIEXEC) + " " + LARGESUM_MPIEXEC_FLAGS + " " +
                  LARGESUM_MPIEXEC_NUMPROC_FLAG + " " + std::to_string(ranks) + " ";
    std::vector<std::string> words{LARGESUM_MPI_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    return run_shell(command + command_line(words));
}

class MpiSum : public testing::TestWithParam<std::tuple<int, int>> {};

// Catches a rank that sums the wrong block, a block missed or summed twice,
// or a per-rank sum that is not its team's static split: the result must be
// one that MPI's `+` reduction of exactly these per-rank sums can give.
TEST_P(MpiSum, FoldsThePerRankSums) {
    const auto [ranks, threads] = GetParam();
    const int64_t terms = 1'000'003;
    const Output o = run(
        ranks, {"--terms", std::to_string(terms), "--threads", std::to_string(threads), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json_number(o.out, "ranks"), ranks) << o.out;
    EXPECT_EQ(json_number(o.out, "threads"), threads) << o.out;
    EXPECT_TRUE(folds_per_rank_sums(json_number(o.out, "sum"), terms, ranks, threads)) << o.out;
}

INSTANTIATE_TEST_SUITE_P(RanksThreads, MpiSum,
                         testing::Combine(testing::Values(1, 2, 3, 4), testing::Values(1, 2)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return "ranks" + std::to_string(std::get<0>(info.param)) + "_threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The console program's two lines come first, so one script reads both; the
// later runs are reported apart from the first.
TEST(MpiProgram, TextReportStartsWithTheConsoleLines) {
    const Output o = run(2, {});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> report = lines(o.out);
    ASSERT_EQ(report.size(), 7u) << o.out;
    EXPECT_EQ(report[0], "Result: 1.644934");
    EXPECT_TRUE(starts_with(report[1], "Time: 0.")) << report[1];
    EXPECT_EQ(report[1].size(), std::string("Time: 0.000000").size()) << report[1];
    EXPECT_EQ(report[2], "Ranks: 2");
    EXPECT_EQ(report[3], "Threads per rank: 1");
    EXPECT_TRUE(starts_with(report[4], "Slowest rank: ")) << report[4];
    EXPECT_TRUE(starts_with(report[5], "Fastest rank: ")) << report[5];
    EXPECT_TRUE(starts_with(report[6], "Reduction: ")) << report[6];

    // Started without mpiexec it is one rank.
    const Output single = run(0, {"--terms", "8", "--repeat", "3"});
    ASSERT_EQ(single.status, 0) << single.err;
    const std::vector<std::string> one = lines(single.out);
    ASSERT_EQ(one.size(), 8u) << single.out;
    EXPECT_EQ(one[0], "Result: 1.527422");
    EXPECT_EQ(one[2], "Ranks: 1");
    EXPECT_TRUE(starts_with(one[7], "Later runs: 2, Time min ")) << one[7];
}

// Catches a count read as octal or hexadecimal, as C's and CLI11's own
// conversions would: 010 is ten terms; and an option given twice, which a
// batch script's caller does to override it: the last one wins.
TEST(MpiProgram, CountsAreDecimal) {
    const Output o = run(0, {"--terms", "3", "--terms", "010", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json_number(o.out, "terms"), 10) << o.out;
}

TEST(MpiProgram, HelpPrintsTheUsage) {
    const Output o = run(0, {"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Usage: largesum_mpi ", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
}

// Catches input that is taken half-way, a rank that goes on while another
// stops (a hang), or an error that still prints a report: every rank ends
// with status 2, rank 0 alone says why, and nothing reaches stdout. Each case
// runs as one rank (the verdict), and the first three on two ranks under
// mpiexec too (every rank's part in it), which costs a launch each.
TEST(MpiProgram, BadInputEndsEveryRankWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--terms", "abc"}, "--terms: 'abc' is not a whole number"},
        {{"--terms", "-5"}, "--terms: -5 is negative"},
        {{"--terms", "9223372036854775808"}, "--terms: 9223372036854775808 is out of range"},
        {{"--terms", "1e6"}, "--terms: '1e6' is not a whole number"},
        {{"--terms", "0x10"}, "--terms: '0x10' is not a whole number"},
        {{"--terms", "+5"}, "--terms: '+5' is not a whole number"},
        {{"--threads", "0"}, "--threads: 0 is out of range (1 to 16384)"},
        {{"--threads=16385"}, "--threads: 16385 is out of range (1 to 16384)"},
        {{"--repeat", ""}, "--repeat: '' is not a whole number"},
        {{"--repeat", "0"}, "--repeat: 0 is out of range"},
        {{"--terms"}, "--terms: 1 required N missing"},
        {{"--output"}, "--output: 1 required F missing"},
        {{"--output=", "--json"}, "--output= has an empty value"},  // not a file named --json
        {{"--json=maybe"}, "--json takes no value"},
        {{"--json=false"}, "--json takes no value"},  // not a request for text
        {{"--bogus", "--version"}, "The following argument was not expected: --bogus"},
        {{"--jsonx"}, "The following argument was not expected: --jsonx"},
        {{"-n", "5"}, "The following arguments were not expected: 5 -n"},
    };
    for (size_t k = 0; k < std::size(cases); ++k)
        for (const int ranks : {0, 2}) {
            if (ranks == 2 && k >= 3) continue;
            const auto& c = cases[k];
            const Output o = run(ranks, c.args);
            const std::string line = std::string("largesum_mpi: ") + c.says;
            EXPECT_EQ(o.status, 2) << line;
            EXPECT_EQ(o.out, "") << line;
            EXPECT_NE(o.err.find(line), std::string::npos)
                << "want: " << line << "\ngot: " << o.err;
            // Said once, by rank 0 only.
            EXPECT_EQ(o.err.find("largesum_mpi: "), o.err.rfind("largesum_mpi: ")) << o.err;
        }
}

// Catches a report that a launcher loses: mpiexec forwards rank 0's standard
// output and drops an error in writing it, so with --output rank 0 writes the
// file itself and every rank ends with status 1 when it cannot.
TEST(MpiProgram, OutputFileIsWrittenAndChecked) {
    const std::string file = testing::TempDir() + "largesum_mpi_report.json";
    std::remove(file.c_str());
    const Output o = run(2, {"--terms", "1000", "--json", "--output", file});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(json_number(slurp(file), "ranks"), 2) << slurp(file);
    std::remove(file.c_str());
    for (const char* where : {"/dev/full", "/nonexistent-folder/report.json"}) {
        const Output failed = run(2, {"--terms", "1000", "--output", where});
        EXPECT_NE(failed.status, 0) << where;
        EXPECT_NE(
            failed.err.find(where[1] == 'd' ? std::string("largesum_mpi: cannot write to ") + where
                                            : std::string("largesum_mpi: --output ") + where +
                                                  ": cannot write: "),
            std::string::npos)
            << failed.err;
    }
}

// Catches a report file opened (emptied) before the checks: a refused launch
// or bad input leaves the user's file as it was, and a link, to a file or to
// nothing, is refused (status 2) rather than followed or replaced.
TEST(MpiProgram, OutputFileIsKeptUntilTheReportIsWhole) {
    const std::string file = testing::TempDir() + "largesum_mpi_kept.txt";
    const std::string link = testing::TempDir() + "largesum_mpi_kept.link";
    const auto write = [&](const char* text) {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    write("precious\n");
    const Output refused =
        run_shell("SLURM_STEP_NUM_TASKS=3 " +
                  command_line({LARGESUM_MPI_PROGRAM, "--terms", "5", "--output", file}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(slurp(file), "precious\n");
    const Output bad = run(0, {"--terms", "x", "--output", file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(slurp(file), "precious\n");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    char target[4096] = {};
    const Output live = run(0, {"--terms", "5", "--output", link});
    EXPECT_EQ(live.status, 2) << live.err;
    EXPECT_NE(live.err.find("is a symbolic link"), std::string::npos) << live.err;
    EXPECT_EQ(slurp(file), "precious\n");
    EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link was replaced";
    std::remove(file.c_str());
    const Output dangling = run(0, {"--terms", "5", "--output", link});
    EXPECT_EQ(dangling.status, 2) << dangling.err;
    EXPECT_NE(dangling.err.find("is a symbolic link"), std::string::npos) << dangling.err;
    EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link was replaced";
    std::remove(link.c_str());
}

// Catches a run whose threads silently share fewer processors than asked
// for: more threads than a rank may use get a warning on stderr, and a run
// that fits gets none.
TEST(MpiProgram, WarnsWhenThreadsOutnumberTheRanksProcessors) {
    const int too_many = omp_get_num_procs() + 1;
    const Output crowded = run(0, {"--terms", "1000", "--threads", std::to_string(too_many)});
    EXPECT_EQ(crowded.status, 0) << crowded.err;
    EXPECT_NE(crowded.err.find("largesum_mpi: warning: " + std::to_string(too_many) +
                               " threads per rank, but a rank may use only "),
              std::string::npos)
        << crowded.err;
    const Output fits = run(0, {"--terms", "1000", "--threads", "1"});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.err, "");
}

}  // namespace
