// SPDX-License-Identifier: BSD-3-Clause
// Every kernel against the fixed order of additions, over a table of block
// starts and lengths: the kernels must agree to the last bit.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "kernels/share.h"
#include "kernels/share_setting.h"
#include "kernels/shares.h"
#include "kernels/table.h"
#include "largesum.h"
#include "test_support.h"

namespace {

using lsum::block_sum;
using lsum::find_kernel;
using lsum::Kernel;
using lsum::term;
using lsum::test::all_kernels;
using lsum::test::bits;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t k2p53 = int64_t{1} << 53;

// The order written out term by term, independent of any kernel's loop.
double reference(int64_t first, int64_t count) {
    double partial = 0.0;
    if (count < 8) {
        for (int64_t k = 0; k < count; ++k) partial += term(first + k);
        return partial;
    }
    double lane[4] = {partial, 0.0, 0.0, 0.0};
    int64_t k = 0;
    for (; count - k >= 8; k += 8)
        for (int half = 0; half < 2; ++half)
            for (int l = 0; l < 4; ++l) lane[l] += term(first + k + 4 * half + l);
    partial = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    for (; k < count; ++k) partial += term(first + k);
    return partial;
}

class KernelTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        kernel_ = find_kernel(GetParam().c_str());
        ASSERT_NE(kernel_, nullptr);
        for (int i = 0; i < largesum_kernel_count(); ++i)
            if (GetParam() == largesum_kernel_name(i) && !largesum_kernel_supported(i))
                GTEST_SKIP() << "this CPU or OS cannot run " << GetParam();
    }
    double sum(int64_t first, int64_t count) const {
        return block_sum(lsum::kernel_steps(kernel_), first, count);
    }
    const Kernel* kernel_ = nullptr;
};

// Catches a kernel that puts a term into the wrong lane, drops or repeats a
// step, or mishandles the tail, at starts where its double counter is exact,
// where it stops being exact (2^53) and where integer squares overflow.
TEST_P(KernelTest, MatchesTheFixedOrderBitForBit) {
    const int64_t starts[] = {1, 2, 9, 1001, 3'100'000'000, k2p53 - 17, k2p53 - 3, k2p53 + 1};
    const int64_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40};
    for (int64_t first : starts)
        for (int64_t count : lengths)
            EXPECT_EQ(bits(sum(first, count)), bits(reference(first, count)))
                << "first " << first << ", count " << count;
    // Blocks that end at the largest index: no index arithmetic may overflow.
    for (int64_t count : lengths) {
        if (count == 0) continue;
        const int64_t first = kMax - (count - 1);
        EXPECT_EQ(bits(sum(first, count)), bits(reference(first, count)))
            << "block ending at INT64_MAX, count " << count;
    }
}

// Catches drift of the double counter over a long block.
TEST_P(KernelTest, LongBlockMatchesTheFixedOrder) {
    EXPECT_EQ(bits(sum(1, 1'000'003)), bits(reference(1, 1'000'003)));
    EXPECT_EQ(bits(sum(k2p53 - 80'000, 160'005)), bits(reference(k2p53 - 80'000, 160'005)));
}

// The published values: 8 terms are one unit in the last place above the
// left-to-right sum; fewer terms are added left to right.
TEST_P(KernelTest, KnownSums) {
    EXPECT_EQ(bits(sum(1, 1)), bits(1.0));
    EXPECT_EQ(bits(sum(1, 2)), bits(1.25));
    EXPECT_EQ(bits(sum(1, 8)), bits(1.5274220521541952));
    double left_to_right = 0.0;
    for (int64_t n = 1; n <= 7; ++n) {
        left_to_right += 1.0 / (static_cast<double>(n) * static_cast<double>(n));
        EXPECT_EQ(bits(sum(1, n)), bits(left_to_right)) << n << " terms";
    }
    const double eight_left_to_right = left_to_right + 1.0 / 64.0;
    EXPECT_EQ(eight_left_to_right, 1.527422052154195);
    EXPECT_EQ(bits(sum(1, 8)), bits(std::nextafter(eight_left_to_right, 2.0)));
    EXPECT_EQ(bits(sum(1, 0)), bits(0.0));
    EXPECT_EQ(bits(sum(1, -3)), bits(0.0));
}

// Catches an index squared as an integer: past 3.04e9 the square overflows
// and the terms would turn negative or huge.
TEST_P(KernelTest, HugeIndicesGiveSmallPositiveTerms) {
    struct Case {
        int64_t first, count;
    } cases[] = {{3'100'000'000, 40}, {k2p53 + 1, 33}, {kMax - 39, 40}};
    for (const Case& c : cases) {
        const double s = sum(c.first, c.count);
        const double x = static_cast<double>(c.first);
        EXPECT_GT(s, 0.0) << c.first;
        EXPECT_LE(s, static_cast<double>(c.count) / (x * x) * (1 + 1e-12)) << c.first;
        EXPECT_GE(s, static_cast<double>(c.count) / ((x + 40) * (x + 40)) * (1 - 1e-12)) << c.first;
    }
}

// Catches a kernel whose entry names no floor for the sweep, or a floor loop
// that skips or repeats terms: over 8192 terms (whole blocks of every loop)
// each sums the series, in its own order. The FMA units' loop replaces the
// divisions, so only at share 8, where it divides nothing, is its sum known.
TEST_P(KernelTest, FloorsSumTheSeries) {
    constexpr int64_t kTerms = 8192;
    double want = 0.0;
    for (int64_t x = kTerms; x >= 1; --x) want += term(x);
    const lsum::Floors& floors = kernel_->floors;
    ASSERT_NE(floors.divisions, nullptr);
    EXPECT_NEAR(floors.divisions(kTerms), want, 1e-13) << "the divider's loop";
    // The add chain, with or without work beside it, is kTerms / 4 additions.
    ASSERT_NE(floors.chain, nullptr);
    EXPECT_EQ(bits(floors.chain(kTerms)), bits(lsum::add_chain(kTerms / 4, 0x1p-60)));
    EXPECT_EQ(bits(floors.chain(kTerms + 3)), bits(lsum::add_chain(kTerms / 4, 0x1p-60)));
    if (kernel_->shares == nullptr) return;
    ASSERT_NE(floors.together, nullptr);
    ASSERT_NE(floors.ports, nullptr);
    for (int k = 0; k <= lsum::kShareGroup; ++k) {
        ASSERT_NE(floors.together[k], nullptr) << k;
        ASSERT_NE(floors.ports[k], nullptr) << k;
        EXPECT_NEAR(floors.together[k](kTerms), want, 1e-13) << "together at share " << k;
    }
    EXPECT_NEAR(floors.ports[lsum::kShareGroup](kTerms), want, 1e-13) << "FMA units at share 8";
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(all_kernels()),
                         lsum::test::kernel_test_name);

// The kernels that share their reciprocals between the divider and the FMA
// units.
std::vector<std::string> share_kernels() {
    std::vector<std::string> names;
    for (const std::string& name : all_kernels())
        if (find_kernel(name.c_str())->shares != nullptr) names.push_back(name);
    return names;
}

using ShareTest = KernelTest;

// Catches a share whose FMA reciprocal rounds differently from the division
// or whose vectors land in the wrong lanes: every share, not only the one
// that the timing picked, gives the fixed order's bits. Under the other
// rounding modes, which the Newton steps do not follow, every share must
// divide throughout and give the division's bits in that mode.
TEST_P(ShareTest, EveryShareMatchesTheFixedOrder) {
    const int64_t cases[][2] = {
        {1, 1'000'003}, {1001, 517}, {3'100'000'000, 200'003}, {k2p53 - 4'000, 8'001}};
    for (int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (int k = 0; k <= lsum::kShareGroup; ++k)
            for (const auto& c : cases) {
                const double got = block_sum(kernel_->shares[k], c[0], c[1]);
                const double want = reference(c[0], c[1]);
                EXPECT_EQ(bits(got), bits(want))
                    << k << "/8 on the FMA units, rounding mode " << mode << ", first " << c[0]
                    << ", count " << c[1];
            }
        std::fesetround(FE_TONEAREST);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ShareTest, testing::ValuesIn(share_kernels()),
                         lsum::test::kernel_test_name);
// An architecture without FMA kernels has no share to test.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShareTest);

// Steps whose cost grows with the distance of K from 3: a dependent chain of
// (1 + |K - 3|) additions per term, so share 3 is the fastest by far.
template <int K>
void costed_steps(double lanes[4], int64_t, int64_t steps) {
    volatile double chain = lanes[0];
    for (int64_t s = 0; s < steps * 8 * (1 + (K > 3 ? K - 3 : 3 - K)); ++s) chain = chain + 1.0;
    lanes[0] = chain;
}

// The automatic choice on scripted CPUs. Catches a preference that ignores
// a missing feature, the rounding mode or the model, one that reaches CPUs
// it was not measured on, and a fall-back other than the table's order.
TEST(KernelChoice, AutomaticChoiceOnScriptedCpus) {
    if (lsum::find_kernel("avx512vl_fma") == nullptr)
        GTEST_SKIP() << "no x86-64 kernels in this build";
    using lsum::CpuIdentity;
    const CpuIdentity emerald{"GenuineIntel", std::nullopt, 6u, 0xcfu, 2u};
    const CpuIdentity skylake{"GenuineIntel", std::nullopt, 6u, 0x55u, 4u};
    const CpuIdentity zen5{"AuthenticAMD", std::nullopt, 0x1au, 2u, 1u};
    const CpuIdentity unknown{};
    const uint32_t all = lsum::kSse2 | lsum::kAvx2 | lsum::kFma | lsum::kAvx512f | lsum::kAvx512vl;
    const struct {
        const char* what;
        const CpuIdentity& cpu;
        uint32_t features;
        bool nearest;
        const char* kernel;
    } cases[] = {
        {"Emerald Rapids", emerald, all, true, "avx512vl_fma"},
        {"Emerald Rapids without VL", emerald, all & ~lsum::kAvx512vl, true, "avx512_fma"},
        {"Emerald Rapids, directed rounding", emerald, all, false, "avx512"},
        {"Skylake-SP", skylake, all, true, "avx512_fma"},
        {"Zen 5", zen5, all, true, "avx512_fma"},
        {"unknown CPU with AVX2 and FMA", unknown, lsum::kSse2 | lsum::kAvx2 | lsum::kFma, true,
         "avx2_fma"},
        {"unknown CPU with SSE2", unknown, lsum::kSse2, true, "sse2"},
        {"no features", unknown, 0, true, "generic"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(lsum::automatic_choice(c.cpu, c.features, c.nearest)->name, c.kernel)
            << c.what;
}

// LARGESUM_FMA_EIGHTHS's texts. Catches a digit past 8 or a second character
// taken as a share, a word matched by its prefix, and a packing that loses
// the share or mixes a kind into it.
TEST(ShareSetting, ParsesEveryTextOneWay) {
    using Kind = lsum::ShareSetting::Kind;
    const struct {
        const char* text;
        Kind kind;
        int eighths;
    } cases[] = {{nullptr, Kind::kAutomatic, 0}, {"", Kind::kAutomatic, 0},
                 {"0", Kind::kFixed, 0},         {"8", Kind::kFixed, 8},
                 {"model", Kind::kModel, 0},     {"timing", Kind::kTiming, 0},
                 {"9", Kind::kUnusable, 0},      {"-1", Kind::kUnusable, 0},
                 {"08", Kind::kUnusable, 0},     {"5 ", Kind::kUnusable, 0},
                 {"modelx", Kind::kUnusable, 0}, {"Model", Kind::kUnusable, 0}};
    for (const auto& c : cases) {
        const lsum::ShareSetting got = lsum::ShareSetting::parse(c.text);
        const std::string text = c.text ? c.text : "(unset)";
        EXPECT_EQ(got.kind(), c.kind) << text;
        if (c.kind == Kind::kFixed) {
            EXPECT_EQ(got.eighths(), c.eighths) << text;
        }
        const lsum::ShareSetting back = lsum::ShareSetting::unpacked(got.packed());
        EXPECT_EQ(back.kind(), got.kind()) << text;
        EXPECT_EQ(back.eighths(), got.eighths()) << text;
        EXPECT_GE(got.packed(), 0) << text;
    }
}

// Catches a timing that keeps the wrong share (the slowest, the last, or the
// first whatever the times), on a CPU without a measured share. The costs
// differ by whole multiples, which no load on the machine can reorder
// across nine rounds.
TEST(ShareTiming, KeepsTheFastestShare) {
    const lsum::StepsFn shares[] = {costed_steps<0>, costed_steps<1>, costed_steps<2>,
                                    costed_steps<3>, costed_steps<4>, costed_steps<5>,
                                    costed_steps<6>, costed_steps<7>, costed_steps<8>};
    EXPECT_EQ(lsum::time_shares(shares), 3);
}

// Catches a model that keeps a share where the divider still contends with
// the add chain, one that goes past the first share with room, one that
// keeps a slower floor where every share is bound by its floor, and near
// ties that go to other than the table's share (anchor, kept within 6%) or
// the smallest (within 3%).
// Floors in units of the add chain's time (1.0).
TEST(ShareModel, TakesTheFirstShareThatLeavesTheAddChainRoom) {
    struct Case {
        double floors[lsum::kShareGroup + 1];
        int anchor, want;
    };
    // clang-format off
    const Case cases[] = {
        // Zen 5, avx512_fma: the divider alone ties with the chain.
        {{1.007, 0.876, 0.752, 0.635, 0.679, 0.759, 0.832, 0.934, 1.000}, -1, 1},
        {{1.007, 0.876, 0.752, 0.635, 0.679, 0.759, 0.832, 0.934, 1.000},  1, 1},
        // Zen 5, avx2_fma: above the chain at every share, fastest at 2.
        {{2.007, 1.759, 1.518, 1.599, 1.847, 2.212, 2.504, 2.803, 3.088}, -1, 2},
        {{0.500, 0.400, 0.300, 0.300, 0.300, 0.300, 0.300, 0.300, 0.300}, -1, 0},  // divider has room
        {{1.200, 1.100, 1.000, 0.930, 0.890, 0.850, 0.800, 0.700, 0.600}, -1, 4},  // 0.930: 3.3% off
        {{1.200, 1.100, 1.000, 0.925, 0.890, 0.850, 0.800, 0.700, 0.600}, -1, 3},  // 0.925: 2.8%
        {{3.000, 2.500, 2.000, 1.540, 1.500, 1.700, 2.000, 2.500, 3.000}, -1, 3},  // within 3%: smaller
        {{3.000, 2.500, 2.000, 1.550, 1.500, 1.700, 2.000, 2.500, 3.000}, -1, 4},
        {{9.000, 8.000, 7.000, 6.000, 5.000, 4.000, 3.000, 2.000, 1.500}, -1, 8},  // Newton throughout
        // Skylake-SP's near tie at 4, 5 and 6: the table's share where it is one of them.
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.700, 2.000}, -1, 4},
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.700, 2.000},  5, 5},
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.700, 2.000},  6, 6},
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.650, 2.000},  7, 7},  // 7 is 4.9% off
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.700, 2.000},  3, 4},  // 3 is 8% off
        {{3.000, 2.500, 2.000, 1.700, 1.588, 1.573, 1.578, 1.700, 2.000},  9, 4},  // no share
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(lsum::share_from_floors(c.floors, 1.0, c.anchor), c.want)
            << "anchor " << c.anchor << ", floor at 3 " << c.floors[3];
}

// Catches a choice among near ties that follows the noise: shares 4, 5 and
// 6 within 0.5% of each other, each floor read up to 1% off at random, as a
// busy host reads them; 2000 readings give one share, with and without the
// table's. (Within a 1% margin, the rule before, they gave 4, 5 and 6.)
TEST(ShareModel, NearTiesGoTheSameWayEveryTime) {
    const double floors[lsum::kShareGroup + 1] = {3.0,   2.5,   2.0,   1.7,  1.512,
                                                  1.506, 1.509, 1.650, 1.900};
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> off(-0.01, 0.01);
    for (const int anchor : {-1, 5, 6}) {
        std::set<int> chosen;
        for (int reading = 0; reading < 2000; ++reading) {
            double read[lsum::kShareGroup + 1];
            for (int k = 0; k <= lsum::kShareGroup; ++k) read[k] = floors[k] * (1 + off(random));
            chosen.insert(lsum::share_from_floors(read, 1.0 * (1 + off(random)), anchor));
        }
        EXPECT_EQ(chosen, std::set<int>{anchor < 0 ? 4 : anchor}) << "anchor " << anchor;
    }
}

// Catches a model whose floors do not run or cannot be measured: on the
// kernel's own floors it gives one of the nine shares.
TEST_P(ShareTest, ModelRunsTheKernelsFloors) {
    ASSERT_NE(kernel_->floors.together, nullptr);
    const int share = lsum::model_share(kernel_->floors, -1);
    EXPECT_GE(share, 0);
    EXPECT_LE(share, lsum::kShareGroup);
}

// The share in use is one of the nine, and stays the same within a process.
TEST_P(ShareTest, ChosenShareIsStable) {
    const int share = lsum::chosen_share(kernel_).eighths;
    EXPECT_GE(share, 0);
    EXPECT_LE(share, lsum::kShareGroup);
    EXPECT_EQ(lsum::chosen_share(kernel_).eighths, share);
    EXPECT_EQ(lsum::kernel_steps(kernel_), kernel_->shares[share]);
}

}  // namespace
