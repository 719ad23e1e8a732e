// largesum_mpi run for real under mpiexec: the reduced sum against the folds
// of the per-rank sums computed here, the text report, and bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "largesum.h"
#include "test_support.h"

namespace {

using largesum_test::bits;
using largesum_test::reductions;

struct Output {
    int status = -1;
    std::string out, err;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program on `ranks` ranks through mpiexec, or on its own (a
// singleton) when `ranks` is 0.
Output run(int ranks, const std::vector<std::string>& args) {
    std::string command;
    if (ranks > 0)
        command = quoted(LARGESUM_MPIEXEC) + " " + LARGESUM_MPIEXEC_FLAGS + " " +
                  LARGESUM_MPIEXEC_NUMPROC_FLAG + " " + std::to_string(ranks) + " ";
    command += quoted(LARGESUM_MPI_PROGRAM);
    for (const std::string& a : args) command += " " + quoted(a);
    char dir[] = "/tmp/largesum_mpi_test.XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    command += " </dev/null >" + out + " 2>" + err;
    Output o;
    const int status = std::system(command.c_str());
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
    return o;
}

// The value of a number field of the program's JSON, printed with %.17g.
double json_number(const std::string& json, const std::string& key) {
    const std::string field = "\"" + key + "\": ";
    const size_t at = json.find(field);
    if (at == std::string::npos) return -1.0;
    return std::strtod(json.c_str() + at + field.size(), nullptr);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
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
    std::vector<double> parts;
    for (int r = 0; r < ranks; ++r) {
        int64_t first = 0;
        const int64_t count = largesum_block(terms, ranks, r, &first);
        double part = 0.0;
        largesum_range(threads, first, count, &part);
        parts.push_back(part);
    }
    const double sum = json_number(o.out, "sum");
    EXPECT_EQ(reductions(parts).count(bits(sum)), 1u) << o.out;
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

TEST(MpiProgram, HelpPrintsTheUsage) {
    const Output o = run(0, {"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Usage: mpiexec -n R largesum_mpi", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
}

// Catches input that is taken half-way, a rank that goes on while another
// stops (a hang), or an error that still prints a report: every rank ends
// with status 2, rank 0 alone says why, and nothing reaches stdout.
TEST(MpiProgram, BadInputEndsEveryRankWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--terms", "abc"}, "--terms: 'abc' is not a whole number"},
        {{"--terms", "-5"}, "--terms: -5 is negative"},
        {{"--terms", "9223372036854775808"}, "--terms: 9223372036854775808 is out of range"},
        {{"--terms", "1e6"}, "--terms: '1e6' is not a whole number"},
        {{"--threads", "0"}, "--threads: 0 is out of range (1 to 16384)"},
        {{"--threads=16385"}, "--threads: 16385 is out of range (1 to 16384)"},
        {{"--repeat", ""}, "--repeat: '' is not a whole number"},
        {{"--repeat", "0"}, "--repeat: 0 is out of range"},
        {{"--terms"}, "--terms: missing value"},
        {{"--json=yes"}, "unknown option '--json=yes'"},
        {{"-n", "5"}, "unknown option '-n'"},
    };
    for (const auto& c : cases) {
        const Output o = run(2, c.args);
        const std::string line = std::string("largesum_mpi: ") + c.says;
        EXPECT_EQ(o.status, 2) << line;
        EXPECT_EQ(o.out, "") << line;
        EXPECT_NE(o.err.find(line), std::string::npos) << "want: " << line << "\ngot: " << o.err;
        // Said once, by rank 0 only.
        EXPECT_EQ(o.err.find("largesum_mpi: "), o.err.rfind("largesum_mpi: ")) << o.err;
    }
}

}  // namespace
