// SPDX-License-Identifier: BSD-3-Clause
// Single-bit faults put into the screen's own sums on one chosen CPU, to
// measure what the screen catches: only in largesum_screen_inject, a test
// program, never in the shipped one (LARGESUM_SCREEN_INJECT).
#ifndef LARGESUM_APPS_SCREEN_INJECT_H
#define LARGESUM_APPS_SCREEN_INJECT_H

#include <cstdint>

#include "series.h"

namespace lsum::screen {

#if defined(LARGESUM_SCREEN_INJECT)
// Where the bit flips: in one term before it is added; in the index that
// one lane squares (the vector of counters); in one of the four lanes'
// accumulators between two steps; or in the range's folded sum.
enum class Site { kTerm, kIndex, kAccumulator, kSum };
inline constexpr const char* kSiteNames[] = {"term", "index", "accumulator", "sum"};
inline constexpr int kSites = 4;

struct Injection {
    int cpu = -1;  // none
    Site site = Site::kTerm;
    int bit = 0;              // 0 to 63 of the double
    uint64_t where = 0;       // which step, and which term or lane of it
    StepsFn steps = nullptr;  // the one kernel (and share) that goes wrong; null: all
};

// Every sum computed on `i.cpu` from now on carries the flip.
void set_injection(const Injection& i);
double injected_sum(StepsFn steps, int64_t first, int64_t count);
#else
inline double injected_sum(StepsFn steps, int64_t first, int64_t count) {
    return block_sum(steps, first, count);
}
#endif

}  // namespace lsum::screen

#endif  // LARGESUM_APPS_SCREEN_INJECT_H
