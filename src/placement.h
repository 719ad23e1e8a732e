// SPDX-License-Identifier: BSD-3-Clause
// Where the threads of the last timed region ran: each thread reads its CPU
// as it begins and as it ends its block, one cheap system query each (the
// vDSO or rseq on Linux), and the caller reads the record after the region.
#ifndef LARGESUM_SRC_PLACEMENT_H
#define LARGESUM_SRC_PLACEMENT_H

#include <cstdint>
#include <vector>

namespace lsum {

// The logical CPU the calling thread runs on now, or -1 where the system
// does not say.
int32_t current_cpu();

// One calling thread's record of its last region.
class Placement {
public:
    // Before the region, outside the clock: room for every thread of the team.
    void prepare();
    // Inside the region, by each thread of the team.
    void note_start(int thread) {
        if (thread < static_cast<int>(start_.size())) start_[thread] = current_cpu();
    }
    void note_end(int thread, int team) {
        if (thread < static_cast<int>(end_.size())) end_[thread] = current_cpu();
        if (thread == 0) team_ = team;
    }
    // No region ran (a refused range).
    void clear() { team_ = 0; }
    // What largesum_placement() gives out.
    int32_t copy(int32_t* start_cpus, int32_t* end_cpus, int32_t capacity) const;

private:
    std::vector<int32_t> start_, end_;
    int32_t team_ = 0;
};

// The calling thread's record.
Placement& placement();

}  // namespace lsum

#endif  // LARGESUM_SRC_PLACEMENT_H
