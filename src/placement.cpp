// SPDX-License-Identifier: BSD-3-Clause
// The record of where a region's threads ran (see the header).
#include "placement.h"

#include <omp.h>

#include <algorithm>

#include "largesum.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace lsum {

int32_t current_cpu() {
#if defined(_WIN32)
    return static_cast<int32_t>(GetCurrentProcessorNumber());
#elif defined(__linux__)
    return sched_getcpu();  // -1 on failure
#else
    return -1;
#endif
}

void Placement::prepare() {
    // The team the next region asks for; a runtime may give fewer threads,
    // never more.
    const size_t team = static_cast<size_t>(std::max(1, omp_get_max_threads()));
    start_.assign(team, -1);
    end_.assign(team, -1);
    team_ = 0;
}

int32_t Placement::copy(int32_t* start_cpus, int32_t* end_cpus, int32_t capacity) const {
    const int32_t known = static_cast<int32_t>(std::min<size_t>(team_, start_.size()));
    for (int32_t t = 0; t < std::min(capacity, team_); ++t) {
        if (start_cpus != nullptr) start_cpus[t] = t < known ? start_[t] : -1;
        if (end_cpus != nullptr) end_cpus[t] = t < known ? end_[t] : -1;
    }
    return team_;
}

Placement& placement() {
#if defined(__MINGW32__)
    // MinGW-w64 can free thread_local storage before a thread_local object's
    // destructor runs, which then frees freed memory (GCC bug 80816): each
    // caller thread's record is left behind instead, a few bytes.
    thread_local Placement* record = nullptr;
    if (record == nullptr) record = new Placement;
    return *record;
#else
    thread_local Placement record;
    return record;
#endif
}

}  // namespace lsum

extern "C" int32_t largesum_placement(int32_t* start_cpus, int32_t* end_cpus, int32_t capacity) {
    return lsum::placement().copy(start_cpus, end_cpus, capacity);
}
