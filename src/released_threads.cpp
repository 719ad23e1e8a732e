// SPDX-License-Identifier: BSD-3-Clause
// Waiting for the pool threads that libgomp lets end on their own (see the
// header).
#include "released_threads.h"

#if LARGESUM_WAIT_RELEASED_THREADS
#include <omp.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#endif

namespace lsum {

#if LARGESUM_WAIT_RELEASED_THREADS

namespace {

// An ending thread only runs its exit path, which takes microseconds; the
// bound keeps a thread that did not end (a caller's own pool, kept docked
// under OMP_PROC_BIND) from stalling the caller for long.
constexpr DWORD kWaitBudgetMs = 2000;

// Waits until each of `ids` has ended, for kWaitBudgetMs in all.
void wait_ended(const std::vector<unsigned long>& ids) {
    const DWORD start = GetTickCount();
    for (const unsigned long gone : ids) {
        // Already ended when it cannot be opened.
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, gone);
        if (thread == nullptr) continue;
        const DWORD spent = GetTickCount() - start;
        WaitForSingleObject(thread, spent < kWaitBudgetMs ? kWaitBudgetMs - spent : 0);
        CloseHandle(thread);
    }
}

// Each caller thread's record, with a handle that tells when the thread has
// ended. Records are reaped here, not by a thread_local destructor: MinGW-w64
// can free thread_local storage before such a destructor runs, which then
// frees freed memory (GCC bug 80816; a caller's thread crashed at its end).
struct Owned {
    HANDLE owner;
    TeamRecord* record;
};
std::mutex registry_lock;
std::vector<Owned>& registry() {
    static auto* owned = new std::vector<Owned>;  // outlives the exit handlers
    return *owned;
}

// Waits for the pools of caller threads that have ended: libgomp frees a
// thread's pool as the thread ends, and the pool's threads end on their own.
void reap_ended_callers() {
    std::vector<unsigned long> ending;
    {
        std::lock_guard<std::mutex> lock(registry_lock);
        for (auto it = registry().begin(); it != registry().end();) {
            if (WaitForSingleObject(it->owner, 0) != WAIT_OBJECT_0) {
                ++it;
                continue;
            }
            const std::vector<unsigned long>& pool = it->record->pool();
            if (pool.size() > 1) ending.insert(ending.end(), pool.begin() + 1, pool.end());
            delete it->record;
            CloseHandle(it->owner);
            it = registry().erase(it);
        }
    }
    wait_ended(ending);
}

// Registered at the first region, after libgomp's destructor was at its
// start-up: exit runs it before that destructor, which deadlocks with a
// thread still ending.
void reap_at_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(reap_ended_callers); });
}

}  // namespace

unsigned long TeamRecord::id() { return GetCurrentThreadId(); }

void TeamRecord::prepare() {
    reap_at_exit();
    reap_ended_callers();
    // A nested region's team is not the calling thread's pool.
    nested_ = omp_get_level() > 0;
    current_.assign(static_cast<size_t>(std::max(1, omp_get_max_threads())), 0);
    team_ = 0;
}

void TeamRecord::settle() {
    const auto team_end = current_.begin() + std::min<size_t>(team_, current_.size());
    // A nested team's threads are made for its region and end after it.
    if (nested_) {
        if (team_ > 1) wait_ended(std::vector<unsigned long>(current_.begin() + 1, team_end));
        return;
    }
    // A team of one runs on the calling thread alone: libgomp leaves its pool
    // as it was, the last larger team's threads docked there, and the next
    // larger team releases them. Its threads stay the ones to wait for then.
    if (team_ <= 1) return;
    std::vector<unsigned long> released;
    for (const unsigned long id : pool_)
        if (std::find(current_.begin(), team_end, id) == team_end) released.push_back(id);
    wait_ended(released);
    pool_.assign(current_.begin(), team_end);
}

#endif

TeamRecord& team_record() {
#if LARGESUM_WAIT_RELEASED_THREADS
    thread_local TeamRecord* record = nullptr;  // trivial: see Owned
    if (record == nullptr) {
        record = new TeamRecord;
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                        SYNCHRONIZE, FALSE, 0);
        std::lock_guard<std::mutex> lock(registry_lock);
        registry().push_back({self, record});
    }
    return *record;
#else
    thread_local TeamRecord record;
    return record;
#endif
}

}  // namespace lsum
