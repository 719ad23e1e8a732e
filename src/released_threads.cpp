// SPDX-License-Identifier: BSD-3-Clause
// Waiting for the pool threads that a smaller team released (see the header).
#include "released_threads.h"

#if LARGESUM_WAIT_RELEASED_THREADS
#include <omp.h>
#include <windows.h>

#include <algorithm>
#endif

namespace lsum {

#if LARGESUM_WAIT_RELEASED_THREADS

namespace {

// A released thread only runs its exit path, which takes microseconds; the
// bound keeps a thread that did not end (a caller's own pool, kept docked
// under OMP_PROC_BIND) from stalling the caller for long.
constexpr DWORD kWaitBudgetMs = 2000;

}  // namespace

unsigned long TeamRecord::id() { return GetCurrentThreadId(); }

void TeamRecord::prepare() {
    // A nested region's team is not the calling thread's pool.
    nested_ = omp_get_level() > 0;
    current_.assign(static_cast<size_t>(std::max(1, omp_get_max_threads())), 0);
    team_ = 0;
}

void TeamRecord::settle() {
    if (nested_) return;
    const auto team_end = current_.begin() + std::min<size_t>(team_, current_.size());
    const DWORD start = GetTickCount();
    for (const unsigned long gone : previous_) {
        if (std::find(current_.begin(), team_end, gone) != team_end) continue;
        // Already ended when it cannot be opened.
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, gone);
        if (thread == nullptr) continue;
        const DWORD spent = GetTickCount() - start;
        WaitForSingleObject(thread, spent < kWaitBudgetMs ? kWaitBudgetMs - spent : 0);
        CloseHandle(thread);
    }
    previous_.assign(current_.begin(), team_end);
}

#endif

TeamRecord& team_record() {
    thread_local TeamRecord record;
    return record;
}

}  // namespace lsum
