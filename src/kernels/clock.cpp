// SPDX-License-Identifier: BSD-3-Clause
// The clock's drop under 512-bit work, read from a chain of loads (clock.h).
#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "table.h"

namespace lsum {

namespace {

#if LARGESUM_X86_KERNELS
double fastest_of(int runs, int64_t loads, bool beside) {
    using Clock = std::chrono::steady_clock;
    double fastest = 1e30;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        volatile double kept = load_chain_512(loads, beside);  // the chain must run
        (void)kept;
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// A core that lowered its clock keeps it low for about 2 ms after its last
// wide instruction, and lowers it within about half a millisecond: so the
// chain alone runs after a pause (the caller may just have run a 512-bit
// kernel), and the chain with FMAs beside it after a millisecond of them.
double measure() {
    constexpr int64_t kLoads = 1 << 15;  // about 0.15 ms at 5 cycles a load
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const double alone = fastest_of(5, kLoads, false);
    fastest_of(1, 8 * kLoads, true);
    const double beside = fastest_of(5, kLoads, true);
    return std::round(beside / alone * 1000) / 1000;  // three digits say all it can
}
#endif

}  // namespace

std::optional<double> clock_penalty_512() {
#if LARGESUM_X86_KERNELS
    const Kernel* k = find_kernel("avx512");
    if (k == nullptr || !supported(*k)) return std::nullopt;
    static const double penalty = measure();
    return penalty;
#else
    return std::nullopt;
#endif
}

}  // namespace lsum
