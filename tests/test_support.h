// Small helpers shared by the test files.
#ifndef LARGESUM_TESTS_TEST_SUPPORT_H
#define LARGESUM_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "largesum.h"

namespace largesum_test {

// Doubles compared by their bits, so that -0.0 and 0.0 differ and a failure
// shows exactly which bits moved.
inline uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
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

}  // namespace largesum_test

#endif  // LARGESUM_TESTS_TEST_SUPPORT_H
