// Small helpers shared by the test files.
#ifndef LARGESUM_TESTS_TEST_SUPPORT_H
#define LARGESUM_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>

namespace largesum_test {

// Doubles compared by their bits, so that -0.0 and 0.0 differ and a failure
// shows exactly which bits moved.
inline uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace largesum_test

#endif  // LARGESUM_TESTS_TEST_SUPPORT_H
