// largesum() as callers see it: exact sums, the OpenMP team and its thread
// setting, and the kernel-choice API.
#include "largesum.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "series.h"
#include "test_support.h"
#include "timer.h"

namespace {

using largesum_test::bits;
using lsum::block_sum;
using lsum::find_kernel;
using lsum::static_block;

// Every value that a `+` reduction of these partial sums can give: any
// order and any pairing, since how the runtime folds them is its own choice.
// Adding an empty block's 0.0 changes nothing, so those are left out.
std::set<uint64_t> reductions(const std::vector<double>& all) {
    std::vector<double> parts;
    for (double p : all)
        if (p != 0.0) parts.push_back(p);
    const int n = static_cast<int>(parts.size());
    if (n == 0) return {bits(0.0)};
    // sums[mask]: every value reachable by folding the parts in `mask`.
    std::vector<std::set<double>> sums(size_t{1} << n);
    for (int i = 0; i < n; ++i) sums[size_t{1} << i] = {parts[i]};
    for (size_t mask = 1; mask < sums.size(); ++mask) {
        for (size_t a = (mask - 1) & mask; a > 0; a = (a - 1) & mask) {
            const size_t b = mask ^ a;
            if (a < b) continue;  // a + b == b + a
            for (double x : sums[a])
                for (double y : sums[b]) sums[mask].insert(x + y);
        }
    }
    std::set<uint64_t> out;
    for (double s : sums.back()) out.insert(bits(s));
    return out;
}

std::set<uint64_t> expected_sums(const char* kernel, int64_t terms, int team) {
    std::vector<double> parts;
    for (int t = 0; t < team; ++t) {
        const auto b = static_block(terms, team, t);
        parts.push_back(block_sum(find_kernel(kernel)->steps, b.first, b.count));
    }
    return reductions(parts);
}

// The team that a parallel region gets under the current setting.
int team_size() {
    int team = 0;
#pragma omp parallel
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    return team;
}

class LargesumTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (largesum_set_kernel(kernel()) != 1)
            GTEST_SKIP() << "this CPU or OS cannot run " << kernel();
        ASSERT_EQ(std::string(largesum_kernel()), GetParam());
    }
    void TearDown() override { largesum_set_kernel(nullptr); }
    const char* kernel() const { return GetParam().c_str(); }
};

// Catches a sum that starts from the caller's value instead of 0.0, a wrong
// block for one thread, or a term count below 1 that still adds something.
TEST_P(LargesumTest, OneThreadStoresTheExactSum) {
    const struct {
        int64_t terms;
        double sum;
    } cases[] = {{std::numeric_limits<int64_t>::min(), 0.0},
                 {-5, 0.0},
                 {0, 0.0},
                 {1, 1.0},
                 {2, 1.25},
                 {8, 1.5274220521541952}};
    for (const auto& c : cases) {
        double sum = 12345.0;
        const double seconds = largesum(1, c.terms, &sum);
        EXPECT_EQ(bits(sum), bits(c.sum)) << c.terms << " terms";
        EXPECT_GE(seconds, 0.0);
    }
}

// The fixed run: the printed sum is the same whatever the thread count.
TEST_P(LargesumTest, HundredMillionTermsPrint1644934) {
    for (int32_t threads : {1, 2}) {
        double sum = 0.0;
        largesum(threads, 100'000'000, &sum);
        char text[32];
        std::snprintf(text, sizeof text, "%f", sum);
        EXPECT_STREQ(text, "1.644934") << threads << " threads";
    }
}

// Catches a wrong static partition (block bounds, thread order) or a partial
// sum that is lost or counted twice: the result must be one that a `+`
// reduction of exactly the static blocks' sums can give.
TEST_P(LargesumTest, EveryThreadCountReducesTheStaticBlocks) {
    const struct {
        int32_t threads;
        int64_t terms;
    } cases[] = {{1, 1'000'003}, {2, 1'000'003}, {3, 1'000'003}, {4, 1'000'003}, {2, 17}, {3, 100},
                 {4, 33},        {3, 8},         {7, 3},         {5, 0},         {4, 4}};
    for (const auto& c : cases) {
        double sum = -1.0;
        largesum(c.threads, c.terms, &sum);
        ASSERT_EQ(omp_get_max_threads(), c.threads);
        EXPECT_EQ(expected_sums(kernel(), c.terms, c.threads).count(bits(sum)), 1u)
            << c.threads << " threads, " << c.terms << " terms: " << sum;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LargesumTest, testing::ValuesIn(largesum_test::all_kernels()),
                         largesum_test::kernel_test_name);

// Run once more by CTest with OMP_NUM_THREADS=1: the count that largesum()
// sets must win over the environment and stay in force after it returns.
TEST(ThreadSetting, PersistsAndWinsOverTheEnvironment) {
    double sum = 0.0;
    largesum(3, 1000, &sum);
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(team_size(), 3);
    largesum(1, 1000, &sum);
    EXPECT_EQ(omp_get_max_threads(), 1);
}

// A count below 1 goes to the runtime unchanged; whatever team it then
// makes, our blocks must still cover 1..n exactly once.
TEST(ThreadSetting, CountsBelowOneStaySound) {
    for (int32_t threads : {0, -1, std::numeric_limits<int32_t>::min()}) {
        double sum = -1.0;
        largesum(2, 10, &sum);  // a known setting first
        largesum(threads, 1000, &sum);
        const int team = team_size();
        EXPECT_EQ(expected_sums(largesum_kernel(), 1000, team).count(bits(sum)), 1u)
            << threads << " threads requested, team of " << team << ": " << sum;
    }
}

// Catches a clock too coarse for runs of a few milliseconds (GCC's OpenMP
// runtime on Windows steps omp_get_wtime in milliseconds): the smallest step
// between successive readings of the timer must be a microsecond or less.
TEST(Timer, ResolvesAMicrosecond) {
    double smallest = 1.0;
    for (int sample = 0; sample < 20; ++sample) {
        lsum::Timer timer;
        timer.start();
        const double first = timer.seconds();
        double next = first;
        while (next == first) next = timer.seconds();
        smallest = std::min(smallest, next - first);
    }
    EXPECT_LE(smallest, 1e-6) << (lsum::Timer::uses_openmp_clock() ? "omp_get_wtime"
                                                                   : "steady clock")
                              << ", omp_get_wtick() = " << omp_get_wtick();
    EXPECT_GT(smallest, 0.0);
}

// Catches a table whose automatic choice is not the first supported kernel
// in priority order, or a failed choice that still changes the kernel.
TEST(KernelChoice, AutomaticIsTheFirstSupportedAndChoicesAreChecked) {
    const int count = largesum_kernel_count();
    ASSERT_GE(count, 1);
    EXPECT_STREQ(largesum_kernel_name(count - 1), "generic");
    EXPECT_TRUE(largesum_kernel_supported(count - 1));
    EXPECT_EQ(largesum_kernel_name(-1), nullptr);
    EXPECT_EQ(largesum_kernel_name(count), nullptr);
    EXPECT_FALSE(largesum_kernel_supported(count));

    int first_supported = 0;
    while (!largesum_kernel_supported(first_supported)) ++first_supported;
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
    EXPECT_STREQ(largesum_kernel(), largesum_kernel_name(first_supported));

    ASSERT_EQ(largesum_set_kernel("generic"), 1);
    EXPECT_STREQ(largesum_kernel(), "generic");
    EXPECT_EQ(largesum_set_kernel("no-such-kernel"), 0);
    EXPECT_STREQ(largesum_kernel(), "generic");
    for (int i = 0; i < count; ++i) {
        if (largesum_kernel_supported(i)) continue;
        EXPECT_EQ(largesum_set_kernel(largesum_kernel_name(i)), 0) << largesum_kernel_name(i);
        EXPECT_STREQ(largesum_kernel(), "generic");
    }
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
    EXPECT_STREQ(largesum_kernel(), largesum_kernel_name(first_supported));
}

}  // namespace
