// SPDX-License-Identifier: BSD-3-Clause
// The FMA kernels' reciprocals against the division: every square of an
// integer up to 2^32, the sets where a Newton reciprocal is likeliest to round
// the wrong way, and the count behind the all-ones argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/test_hooks.h"
#include "largesum.h"

namespace {

#if defined(__x86_64__) || defined(_M_X64)

struct Variant {
    std::string kernel;
    int64_t (*on_squares)(int64_t x_first, int64_t count);
    int64_t (*on_values)(const double* b, int64_t n);
};

class ReciprocalTest : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        for (int i = 0; i < largesum_kernel_count(); ++i)
            if (GetParam().kernel == largesum_kernel_name(i) && !largesum_kernel_supported(i))
                GTEST_SKIP() << "this CPU or OS cannot run " << GetParam().kernel;
    }
    // Counts the mismatches over every b that `each` hands out, a buffer at
    // a time.
    int64_t mismatches(const std::function<void(const std::function<void(double)>&)>& each) const {
        std::vector<double> buffer;
        int64_t bad = 0;
        auto flush = [&] {
            bad += GetParam().on_values(buffer.data(), static_cast<int64_t>(buffer.size()));
            buffer.clear();
        };
        each([&](double b) {
            buffer.push_back(b);
            if (buffer.size() == 1 << 16) flush();
        });
        flush();
        return bad;
    }
};

// Catches a Newton sequence that stops short of correct rounding: without
// the last step about 0.12% of these would be off by one unit.
TEST_P(ReciprocalTest, EverySquareUpTo2To32) {
    // An unoptimised build runs the intrinsics as calls: a sixteenth of the
    // range there, the whole of it in every optimised build.
#ifdef __OPTIMIZE__
    constexpr int64_t kLast = int64_t{1} << 32;
#else
    constexpr int64_t kLast = int64_t{1} << 28;
#endif
    constexpr int64_t kChunk = int64_t{1} << 22;
    int64_t bad = 0, first_bad_chunk = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : bad) reduction(max : first_bad_chunk)
    for (int64_t x = 1; x <= kLast; x += kChunk) {
        const int64_t n = GetParam().on_squares(x, std::min(kChunk, kLast - x + 1));
        bad += n;
        if (n > 0) first_bad_chunk = std::max(first_bad_chunk, x);
    }
    EXPECT_EQ(bad, 0) << "up to " << kLast << ", e.g. in the chunk from " << first_bad_chunk;
}

double square(double x) { return x * x; }

// Catches errors near where the significand of x*x wraps (x near 2^26.5),
// near powers of two, at random magnitudes up to 2^63, and for b a few
// units from an all-ones significand at every exponent the kernels meet.
TEST_P(ReciprocalTest, HardSets) {
    using Sink = std::function<void(double)>;
    EXPECT_EQ(mismatches([](const Sink& check) {
                  const double mid = std::floor(std::ldexp(std::sqrt(2.0), 26));
                  for (int64_t d = -(int64_t{1} << 24); d <= (int64_t{1} << 24); ++d)
                      check(square(mid + static_cast<double>(d)));
              }),
              0)
        << "x within 2^24 of 2^26.5";
    EXPECT_EQ(mismatches([](const Sink& check) {
                  for (int k = 1; k <= 62; ++k)
                      for (int64_t d = -(1 << 16); d <= (1 << 16); ++d)
                          if ((int64_t{1} << k) + d >= 1)
                              check(square(static_cast<double>((int64_t{1} << k) + d)));
              }),
              0)
        << "x = 2^k + d, |d| <= 2^16";
    EXPECT_EQ(mismatches([](const Sink& check) {
                  std::mt19937_64 random(20261214);
                  std::uniform_real_distribution<double> exponent(0.0, 63.0);
                  for (int i = 0; i < 4'000'000; ++i) {
                      check(square(static_cast<double>(random() >> 1)));
                      check(square(std::floor(std::exp2(exponent(random)))));
                  }
              }),
              0)
        << "uniform and log-uniform x up to 2^63";
    // (2^53 - 1) * 2^e is the one significand where the last step can round
    // the wrong way (and no square has it: see below); its neighbours must not.
    EXPECT_EQ(mismatches([](const Sink& check) {
                  for (int e = -52; e <= 54; ++e)
                      for (int64_t j = 1; j <= (1 << 20); ++j)
                          check(std::ldexp(static_cast<double>((int64_t{1} << 53) - 1 - j), e));
              }),
              0)
        << "within 2^20 units of an all-ones significand";
}

INSTANTIATE_TEST_SUITE_P(
    Fma, ReciprocalTest,
    testing::Values(Variant{"avx512_fma", lsum::reciprocal_mismatches_avx512,
                            lsum::reciprocal_mismatches_avx512},
                    Variant{"avx2_fma", lsum::reciprocal_mismatches_avx2,
                            lsum::reciprocal_mismatches_avx2},
                    Variant{"avx512vl_fma", lsum::reciprocal_mismatches_avx512vl,
                            lsum::reciprocal_mismatches_avx512vl}),
    [](const testing::TestParamInfo<Variant>& info) { return info.param.kernel; });

#endif

// The argument's premise: no b = fl(y*y), y an integer below 2^63, has an
// all-ones significand. fl(y*y) = (2^53 - 1) * 2^e needs y within
// 2^(e/2 - 28.5) of the root, so a window of a few integers around each root
// holds every candidate; each is squared as the kernels square it.
TEST(AllOnesSignificand, NoSquareOfAnIntegerHasOne) {
    int64_t checked = 0;
    for (int e = -52; e <= 73; ++e) {
        const long double root =
            std::sqrt(std::ldexp(static_cast<long double>((int64_t{1} << 53) - 1), e));
        const int64_t reach = static_cast<int64_t>(std::ldexp(1.0, e / 2 - 28)) + 4;
        const int64_t centre = static_cast<int64_t>(root);
        for (int64_t y = std::max<int64_t>(1, centre - reach); y <= centre + reach; ++y) {
            const double x = static_cast<double>(y);
            if (x >= 0x1p63) break;
            const double b = x * x;
            uint64_t u;
            std::memcpy(&u, &b, sizeof u);
            EXPECT_NE(u & ((uint64_t{1} << 52) - 1), (uint64_t{1} << 52) - 1)
                << "fl(" << y << "^2) = " << b << " has an all-ones significand";
            ++checked;
        }
    }
    EXPECT_GT(checked, 126);
}

}  // namespace
