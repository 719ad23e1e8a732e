// SPDX-License-Identifier: BSD-3-Clause
// GCC's OpenMP runtime on Windows (MinGW-w64, winpthreads) lets the pool
// threads that a smaller team no longer needs end on their own, after the
// region. A process that exits while they are still ending can deadlock or
// crash: the runtime's destructor and the ending threads take winpthreads'
// locks in opposite orders. So after each region the driver waits until the
// threads that the last region released have ended; elsewhere this is empty.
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
    // threads that were in the team before and are not now have ended.
    void settle();

private:
    static unsigned long id();
    std::vector<unsigned long> current_, previous_;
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
