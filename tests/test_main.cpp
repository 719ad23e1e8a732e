// SPDX-License-Identifier: BSD-3-Clause
// Entry point of the test suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__MINGW32__)
    // MinGW-w64's winpthreads can deadlock in exit(): libgomp's destructor
    // deletes its thread-specific key while a pool thread that the last region
    // released still runs its key destructors, and the two take winpthreads'
    // locks in opposite orders. The results are written; leave without
    // running the destructors.
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
