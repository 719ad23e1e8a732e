// SPDX-License-Identifier: BSD-3-Clause
// GCC's OpenMP runtime on Windows (MinGW-w64, winpthreads) lets the pool
// threads that a smaller team no longer needs end on their own, as the next
// team of two or more starts. A process that exits while they are still
// ending can deadlock or crash: the runtime's destructor and the ending
// threads take winpthreads' locks in opposite orders. So after each region
// the driver waits until the threads that the region released have ended;
// elsewhere this is empty.
#ifndef LARGESUM_SRC_RELEASED_THREADS_H
#define LARGESUM_SRC_RELEASED_THREADS_H

#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define LARGESUM_WAIT_RELEASED_THREADS 1
#else
#define LARGESUM_WAIT_RELEASED_THREADS 0
#endif

#if LARGESUM_WAIT_RELEASED_THREADS
#include <vector>
#endif

namespace lsum {

#if LARGESUM_WAIT_RELEASED_THREADS

// The operating system's ids of one calling thread's last team. Each thread
// that starts regions has a pool of its own, so each has its own record.
// libgomp's threads end on their own in three cases, each waited for:
// released by a smaller team (after that region), a nested region's team
// (after that region), and the pool of a caller thread that has ended (at
// the next call from any thread, and at exit before libgomp's destructor).
class TeamRecord {
public:
    // Before the region, outside the clock: room for every thread of the team.
    void prepare();
    // Inside the region, by each thread of the team: one plain store.
    void note(int thread, int team) {
        if (thread < static_cast<int>(current_.size())) current_[thread] = id();
        if (thread == 0) team_ = team;
    }
    // After the region, outside the clock: waits, for a bounded time, until the
    // threads that were in the last team of two or more and are not in this
    // one have ended (a team of one releases none), or a nested team's have.
    void settle();
    // The threads of the last team of two or more, the caller's first.
    const std::vector<unsigned long>& pool() const { return pool_; }

private:
    static unsigned long id();
    std::vector<unsigned long> current_, pool_;
    int team_ = 0;
    bool nested_ = false;
};

#else

class TeamRecord {
public:
    void prepare() {}
    void note(int, int) {}
    void settle() {}
};

#endif

// The calling thread's record.
TeamRecord& team_record();

}  // namespace lsum

#endif  // LARGESUM_SRC_RELEASED_THREADS_H
