// SPDX-License-Identifier: BSD-3-Clause
// Entry point of the test suite. It returns from main like any caller of the
// library, so that a process whose exit hangs or crashes fails its test.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
