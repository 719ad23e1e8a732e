// SPDX-License-Identifier: BSD-3-Clause
// Small helpers shared by the test files.
#ifndef LARGESUM_TESTS_TEST_SUPPORT_H
#define LARGESUM_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "largesum.h"

namespace lsum::test {

// Doubles compared by their bits, so that -0.0 and 0.0 differ and a failure
// shows exactly which bits moved.
inline uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Every value that a `+` reduction of these partial sums can give: any
// order and any pairing, since how the runtime folds them is its own choice.
// Adding an empty block's 0.0 changes nothing, so those are left out.
inline std::set<uint64_t> reductions(const std::vector<double>& all) {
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

// Every kernel in the table, supported here or not: a suite over them shows
// the ones this CPU cannot run as skipped rather than leaving them out.
inline std::vector<std::string> all_kernels() {
    std::vector<std::string> names;
    for (int i = 0; i < largesum_kernel_count(); ++i) names.emplace_back(largesum_kernel_name(i));
    return names;
}

// Names a kernel suite's tests after the kernel.
inline std::string kernel_test_name(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

}  // namespace lsum::test

#endif  // LARGESUM_TESTS_TEST_SUPPORT_H
