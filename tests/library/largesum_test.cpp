// SPDX-License-Identifier: BSD-3-Clause
// largesum() as callers see it: exact sums, the OpenMP team and its thread
// setting, and the kernel-choice API.
#include "largesum.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu.h"
#include "kernels/share.h"
#include "kernels/table.h"
#include "kernels/test_hooks.h"
#include "test_support.h"
#include "timer.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t k2p53 = int64_t{1} << 53;

using lsum::block_sum;
using lsum::find_kernel;
using lsum::static_block;
using lsum::test::bits;
using lsum::test::reductions;

// What a team can store for term(first) .. term(first + count - 1).
std::set<uint64_t> expected_range(const char* kernel, int64_t first, int64_t count, int team) {
    std::vector<double> parts;
    for (int t = 0; t < team; ++t) {
        const auto b = static_block(count, team, t);
        parts.push_back(
            block_sum(lsum::kernel_steps(find_kernel(kernel)), first + (b.first - 1), b.count));
    }
    return reductions(parts);
}

std::set<uint64_t> expected_sums(const char* kernel, int64_t terms, int team) {
    return expected_range(kernel, 1, terms, team);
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

// Catches a range whose blocks are not shifted to its start, or a start that
// the vector kernels' double counter would round: the range must reduce the
// static blocks of first .. first + count - 1, up to the last index there is.
TEST_P(LargesumTest, RangeReducesItsStaticBlocks) {
    const struct {
        int32_t threads;
        int64_t first, count;
    } cases[] = {{1, 1, 8},          {1, 9, 100},         {2, 1000, 1001},    {3, 17, 1'000'003},
                 {4, k2p53 - 5, 50}, {2, kMax - 99, 100}, {3, kMax - 20, 21}, {1, kMax, 1},
                 {2, 5, 0},          {1, 7, -3},          {3, 4, 2}};
    for (const auto& c : cases) {
        double sum = -1.0;
        const double seconds = largesum_range(c.threads, c.first, c.count, &sum);
        EXPECT_GE(seconds, 0.0);
        ASSERT_EQ(omp_get_max_threads(), c.threads);
        EXPECT_EQ(expected_range(kernel(), c.first, c.count, c.threads).count(bits(sum)), 1u)
            << c.threads << " threads, " << c.count << " terms from " << c.first << ": " << sum;
    }
}

// largesum() is the range from 1: the same bits, down to an empty range.
TEST_P(LargesumTest, SumIsTheRangeFromOne) {
    for (int64_t terms : {-1, 0, 7, 8, 1'000'003}) {
        double from_one = 0.0, range = 1.0;
        largesum(1, terms, &from_one);
        largesum_range(1, 1, terms, &range);
        EXPECT_EQ(bits(from_one), bits(range)) << terms << " terms";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LargesumTest, testing::ValuesIn(lsum::test::all_kernels()),
                         lsum::test::kernel_test_name);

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

// Catches a range that wraps past INT64_MAX or starts below 1 and still runs:
// such a range is refused with -1.0 and a NaN, and the thread setting stays.
TEST(RangeArguments, BadRangesAreRefused) {
    const struct {
        int64_t first, count;
    } cases[] = {{0, 1},    {0, 0},    {-5, 10},       {std::numeric_limits<int64_t>::min(), 1},
                 {kMax, 2}, {2, kMax}, {kMax - 9, 11}, {kMax, kMax}};
    double sum = 0.0;
    largesum(3, 10, &sum);
    for (const auto& c : cases) {
        sum = 1.0;
        EXPECT_EQ(largesum_range(1, c.first, c.count, &sum), -1.0) << c.first << ", " << c.count;
        EXPECT_TRUE(std::isnan(sum)) << c.first << ", " << c.count;
        EXPECT_EQ(largesum_range(1, c.first, c.count, nullptr), -1.0);
        EXPECT_EQ(omp_get_max_threads(), 3) << c.first << ", " << c.count;
    }
}

// Without a destination the region is still run and timed, and sets the team.
TEST(RangeArguments, NullSumIsTimedAndStoresNothing) {
    EXPECT_GE(largesum(2, 1000, nullptr), 0.0);
    EXPECT_EQ(omp_get_max_threads(), 2);
    EXPECT_GE(largesum_range(1, 5, 100, nullptr), 0.0);
    EXPECT_EQ(omp_get_max_threads(), 1);
}

// Catches a placement of another region, or of another calling thread: each
// caller reads its own last team, one entry per thread, each a CPU this
// process has, and a refused range ran no team.
TEST(Placement, RecordsTheCallersLastTeam) {
    double sum = 0.0;
    std::thread([] { EXPECT_EQ(largesum_placement(nullptr, nullptr, 0), 0); }).join();
    for (const int32_t threads : {3, 1, 2}) {
        largesum(threads, 1000, &sum);
        std::vector<int32_t> start(8, -2), end(8, -2);
        const int32_t team = largesum_placement(start.data(), end.data(), 8);
        ASSERT_EQ(team, team_size());
        for (int32_t t = 0; t < 8; ++t) {
            if (t >= team) {  // nothing written past the team
                EXPECT_EQ(start[t], -2);
                continue;
            }
#if defined(__linux__)
            // One of the CPUs that this process may run on (QEMU passes Linux's
            // answers on).
            cpu_set_t allowed;
            ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
            for (const int32_t cpu : {start[t], end[t]}) {
                ASSERT_TRUE(cpu >= 0 && cpu < CPU_SETSIZE) << "thread " << t << ": " << cpu;
                EXPECT_TRUE(CPU_ISSET(cpu, &allowed)) << "thread " << t << ": " << cpu;
            }
#elif defined(_WIN32)
            EXPECT_GE(start[t], 0) << "thread " << t;
            EXPECT_GE(end[t], 0) << "thread " << t;
#endif
        }
        // A capacity below the team writes that much and still says the size.
        int32_t one = -2;
        EXPECT_EQ(largesum_placement(&one, nullptr, 1), team);
        EXPECT_EQ(one, start[0]);
    }
    std::thread([] { EXPECT_EQ(largesum_placement(nullptr, nullptr, 0), 0); }).join();
    EXPECT_EQ(largesum_range(2, 0, 5, &sum), -1.0);
    EXPECT_EQ(largesum_placement(nullptr, nullptr, 0), 0);
}

// The version linked is the header's, which the build takes from CMake's.
TEST(Version, LibraryMatchesTheHeader) {
    EXPECT_STREQ(largesum_version(), LARGESUM_VERSION);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", LARGESUM_VERSION_MAJOR, LARGESUM_VERSION_MINOR,
                  LARGESUM_VERSION_PATCH);
    EXPECT_STREQ(largesum_version(), text);
}

// Why this machine cannot start `threads` more threads now, or empty when it
// can: free process IDs under pid_max and threads-max, memory maps under
// max_map_count (a thread's stack and guard page are two), RLIMIT_NPROC, and
// the cgroup's pids.max. Only Linux says; elsewhere the answer is empty.
std::string no_room_for_threads(long threads) {
#if defined(__linux__)
    const auto number = [](const std::string& path) {
        std::ifstream in(path);
        long value = -1;
        return in >> value ? value : -1L;
    };
    const auto lines = [](const std::string& path) {
        std::ifstream in(path);
        long count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };
    long tasks = -1;  // every thread on the machine: /proc/loadavg's "running/total"
    {
        std::ifstream in("/proc/loadavg");
        std::string load1, load5, load15, running;
        if (in >> load1 >> load5 >> load15 >> running && running.find('/') != std::string::npos)
            tasks = std::atol(running.c_str() + running.find('/') + 1);
    }
    const auto lacking = [&](long limit, long used, const std::string& what) {
        if (limit < 0 || used < 0 || limit - used >= threads) return std::string();
        return std::to_string(limit - used) + " " + what + " free, " + std::to_string(threads) +
               " needed";
    };
    std::string why = lacking(number("/proc/sys/kernel/pid_max"), tasks, "process IDs");
    if (why.empty()) why = lacking(number("/proc/sys/kernel/threads-max"), tasks, "threads");
    if (why.empty()) {
        const long maps = number("/proc/sys/vm/max_map_count");
        if (maps >= 0)
            why = lacking(maps / 2, lines("/proc/self/maps") / 2, "pairs of memory maps");
    }
    rlimit nproc{};
    if (why.empty() && geteuid() != 0 && getrlimit(RLIMIT_NPROC, &nproc) == 0 &&
        nproc.rlim_cur != RLIM_INFINITY)
        why = lacking(static_cast<long>(nproc.rlim_cur), tasks, "processes under RLIMIT_NPROC");
    // The pids controller of this process's cgroup: v1 ("N:pids:/path") or v2 ("0::/path").
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; why.empty() && std::getline(groups, line);) {
        const size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (colon == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1);
        const std::string path = line.substr(second + 1);
        std::string base;
        if (controllers == "pids")
            base = "/sys/fs/cgroup/pids" + path;
        else if (controllers.empty())
            base = "/sys/fs/cgroup" + path;
        else
            continue;
        std::ifstream max(base + "/pids.max");
        std::string limit;
        if (max >> limit && limit != "max")
            why = lacking(std::atol(limit.c_str()), number(base + "/pids.current"),
                          "process IDs in the cgroup");
    }
    return why;
#else
    (void)threads;
    return "";
#endif
}

// Runtimes end the process when they cannot start the team: GCC's with
// "Thread creation failed" or an allocation of INT32_MAX thread records,
// LLVM's with an abort. The request is lowered to LARGESUM_MAX_THREADS, which
// both start here. CTest runs every test in a process of its own.
class HugeThreadCount : public testing::TestWithParam<int32_t> {};

TEST_P(HugeThreadCount, IsLoweredToTheCeiling) {
#if LARGESUM_TEST_EMULATED
    GTEST_SKIP() << "QEMU's user mode and Wine cannot start 16384 threads here";
#endif
    // A machine that cannot start the team would end this process: say why
    // rather than crash. The margin leaves room for what else runs.
    if (const std::string why = no_room_for_threads(LARGESUM_MAX_THREADS + 1024); !why.empty())
        GTEST_SKIP() << "this machine cannot start " << LARGESUM_MAX_THREADS
                     << " threads now: " << why;
    double sum = -1.0;
    EXPECT_GE(largesum(GetParam(), 5, &sum), 0.0);
    EXPECT_EQ(omp_get_max_threads(), LARGESUM_MAX_THREADS);
    EXPECT_EQ(expected_sums(largesum_kernel(), 5, LARGESUM_MAX_THREADS).count(bits(sum)), 1u)
        << sum;
    EXPECT_EQ(team_size(), LARGESUM_MAX_THREADS);
}

INSTANTIATE_TEST_SUITE_P(Requests, HugeThreadCount,
                         testing::Values(100000, std::numeric_limits<int32_t>::max()));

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

// Run under emulated CPUs (QEMU) that are told what they offer: catches a
// detection that misses a feature or claims one the CPU lacks, and a run that
// is not at the vector length it was meant to test.
TEST(KernelChoice, AutomaticFitsTheEmulatedCpu) {
    const char* want = std::getenv("LARGESUM_EXPECT_KERNEL");
    if (want == nullptr) GTEST_SKIP() << "LARGESUM_EXPECT_KERNEL is not set";
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
    EXPECT_STREQ(largesum_kernel(), want);
#if defined(__aarch64__)
    const char* bits_wanted = std::getenv("LARGESUM_EXPECT_SVE_BITS");
    if (bits_wanted != nullptr && std::string(want) == "sve") {
        EXPECT_EQ(lsum::sve_vector_bits(), std::atoi(bits_wanted));
    }
#endif
}

// Catches an FMA kernel chosen under a rounding mode that its Newton steps
// do not follow: the automatic choice falls to the first division kernel.
TEST(KernelChoice, OtherRoundingModesGetADivisionKernel) {
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
    int first_division = 0;
    while (!largesum_kernel_supported(first_division) ||
           std::string(largesum_kernel_name(first_division)).find("_fma") != std::string::npos)
        ++first_division;
    for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::string automatic = largesum_kernel();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(automatic, largesum_kernel_name(first_division)) << "rounding mode " << mode;
    }
}

// Catches an automatic choice that is not the table's for this CPU (the
// first supported kernel in priority order, or the one measured fastest on
// this model: kernel_test.cpp's scripted CPUs), or a failed choice that
// still changes the kernel.
TEST(KernelChoice, AutomaticIsTheTablesAndChoicesAreChecked) {
    const int count = largesum_kernel_count();
    ASSERT_GE(count, 1);
    EXPECT_STREQ(largesum_kernel_name(count - 1), "generic");
    EXPECT_TRUE(largesum_kernel_supported(count - 1));
    EXPECT_EQ(largesum_kernel_name(-1), nullptr);
    EXPECT_EQ(largesum_kernel_name(count), nullptr);
    EXPECT_FALSE(largesum_kernel_supported(count));

    const char* automatic =
        lsum::automatic_choice(lsum::cpu_identity(), lsum::cpu_features(), true)->name;
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
    EXPECT_STREQ(largesum_kernel(), automatic);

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
    EXPECT_STREQ(largesum_kernel(), automatic);
}

// Catches a caller's share that is ignored or that changes the bits, a bad
// one that changes the setting, and a source that names the wrong path.
TEST(FmaShare, CallerSettingWinsAndIsChecked) {
    ASSERT_EQ(largesum_set_kernel("generic"), 1);
    ASSERT_EQ(largesum_set_fma_eighths(3), 1);
    EXPECT_EQ(largesum_kernel_fma_eighths(), 0);
    EXPECT_STREQ(largesum_kernel_fma_source(), "none");
    for (int bad : {-2, 9, INT_MIN, INT_MAX}) EXPECT_EQ(largesum_set_fma_eighths(bad), 0) << bad;
    int fma = 0;
    while (fma < largesum_kernel_count() &&
           (!largesum_kernel_supported(fma) ||
            std::string(largesum_kernel_name(fma)).find("_fma") == std::string::npos))
        ++fma;
    if (fma < largesum_kernel_count()) {
        ASSERT_EQ(largesum_set_kernel(largesum_kernel_name(fma)), 1);
        EXPECT_EQ(largesum_kernel_fma_eighths(), 3);
        EXPECT_STREQ(largesum_kernel_fma_source(), "caller");
        double sums[2] = {0.0, 0.0};
        for (int k : {0, 8}) {
            ASSERT_EQ(largesum_set_fma_eighths(k), 1);
            EXPECT_EQ(largesum_kernel_fma_eighths(), k);
            largesum(1, 1000003, &sums[k / 8]);
        }
        EXPECT_EQ(sums[0], sums[1]);
        ASSERT_EQ(largesum_set_fma_eighths(-1), 1);
        const std::string source = largesum_kernel_fma_source();
        EXPECT_TRUE(source == "table" || source == "model" || source == "tuning") << source;
        EXPECT_GE(largesum_kernel_fma_eighths(), 0);
        EXPECT_LE(largesum_kernel_fma_eighths(), 8);
    }
    ASSERT_EQ(largesum_set_fma_eighths(-1), 1);
    ASSERT_EQ(largesum_set_kernel(nullptr), 1);
}

}  // namespace
