// SPDX-License-Identifier: BSD-3-Clause
// The static partition of 1..n among a team, down to term counts near
// INT64_MAX and teams larger than the term count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "largesum.h"
#include "series.h"

namespace {

using lsum::static_block;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Catches gaps, overlaps, blocks out of thread order, unequal sizes and
// overflow in the block arithmetic (which UBSan reports in the sanitizer build).
TEST(StaticBlock, CoversOneToNInThreadOrderWithNearlyEqualBlocks) {
    const struct {
        int64_t terms;
        int team;
    } cases[] = {{1, 1},       {10, 3},   {3, 7},         {8, 8},       {100'000'000, 2},
                 {kMax, 1},    {kMax, 2}, {kMax, 3},      {kMax, 1000}, {kMax - 1, 7},
                 {kMax, 4096}, {5, 4096}, {1'000'003, 4}, {kMax / 2, 3}};
    for (const auto& c : cases) {
        int64_t next = 1;
        int64_t covered = 0;
        const int64_t longer = c.terms % c.team;
        for (int t = 0; t < c.team; ++t) {
            const auto b = static_block(c.terms, c.team, t);
            const int64_t want = c.terms / c.team + (t < longer ? 1 : 0);
            ASSERT_EQ(b.count, want) << c.terms << "/" << c.team << " thread " << t;
            if (b.count > 0) {
                ASSERT_EQ(b.first, next) << c.terms << "/" << c.team << " thread " << t;
                ASSERT_LE(b.count - 1, kMax - b.first);  // the last index fits
                next = b.count == kMax - b.first + 1 ? kMax : b.first + b.count;
            }
            covered += b.count;
        }
        EXPECT_EQ(covered, c.terms) << c.terms << "/" << c.team;
    }
}

// A term count below 1, a team below 1 or a thread outside the team gets an
// empty block, never a negative or huge one.
TEST(StaticBlock, NothingToSumGivesEmptyBlocks) {
    const struct {
        int64_t terms;
        int team, thread;
    } cases[] = {{0, 1, 0},
                 {-1, 2, 1},
                 {std::numeric_limits<int64_t>::min(), 3, 0},
                 {10, 0, 0},
                 {10, -4, 0},
                 {10, 2, 2},
                 {10, 2, -1},
                 {kMax, std::numeric_limits<int>::min(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(static_block(c.terms, c.team, c.thread).count, 0)
            << c.terms << "/" << c.team << " thread " << c.thread;
}

// The public cut that front ends use to spread 1..n over processes must be
// the same static schedule, and must take a NULL pointer for the first index.
TEST(StaticBlock, PublicBlockIsTheSameSchedule) {
    const struct {
        int64_t terms;
        int32_t parts, part;
    } cases[] = {{1'000'003, 3, 0}, {1'000'003, 3, 2}, {kMax, 4, 3}, {2, 4, 3},
                 {10, 0, 0},        {10, 2, 2},        {-7, 2, 0}};
    for (const auto& c : cases) {
        const auto want = static_block(c.terms, c.parts, c.part);
        int64_t first = -1;
        EXPECT_EQ(largesum_block(c.terms, c.parts, c.part, &first), want.count)
            << c.terms << "/" << c.parts << " part " << c.part;
        EXPECT_EQ(first, want.first) << c.terms << "/" << c.parts << " part " << c.part;
        EXPECT_EQ(largesum_block(c.terms, c.parts, c.part, nullptr), want.count);
    }
}

}  // namespace
