// SPDX-License-Identifier: BSD-3-Clause
// The timed OpenMP region: one parallel region, each thread of the team adds
// its static block of the range with the active kernel, and a `+` reduction
// folds the per-thread partial sums into the shared sum.
#include "largesum.h"

#include <omp.h>

#include <cstdint>
#include <limits>

#include "kernels/share.h"
#include "placement.h"
#include "released_threads.h"
#include "timer.h"

using lsum::Block;
using lsum::StepsFn;

extern "C" double largesum_range(int32_t threads, int64_t first, int64_t count, double* sum) {
    // Checked before anything runs: a wrapped index would sum the wrong terms.
    if (first < 1 || (count > 0 && count - 1 > std::numeric_limits<int64_t>::max() - first)) {
        if (sum != nullptr) *sum = std::numeric_limits<double>::quiet_NaN();
        lsum::placement().clear();
        return -1.0;
    }
    double shared_sum = 0.0;
    // Runtimes end the process when they cannot start the threads asked for.
    omp_set_num_threads(threads > LARGESUM_MAX_THREADS ? LARGESUM_MAX_THREADS : threads);
    // Chosen before the clock starts: the first call runs CPUID, and the
    // first call of an FMA kernel picks its share (from the measured table,
    // or by a short timing).
    const StepsFn steps = lsum::kernel_steps(lsum::active_kernel());
    lsum::TeamRecord& team = lsum::team_record();
    team.prepare();
    lsum::Placement& where = lsum::placement();
    where.prepare();
    lsum::Timer timer;
    timer.start();
    // The team size comes from the runtime, never from `threads`, which may be
    // below 1; the runtime decides what such a request means.
#pragma omp parallel reduction(+ : shared_sum)
    {
        const int size = omp_get_num_threads(), thread = omp_get_thread_num();
        where.note_start(thread);
        const Block b = lsum::static_block(count, size, thread);
        // b.first - 1 < count, so the block's indices stay within the range.
        shared_sum += lsum::block_sum(steps, first + (b.first - 1), b.count);
        where.note_end(thread, size);
        team.note(thread, size);
    }
    const double seconds = timer.seconds();
    team.settle();
    if (sum != nullptr) *sum = shared_sum;
    return seconds;
}

extern "C" double largesum(int32_t threads, int64_t terms, double* sum) {
    return largesum_range(threads, 1, terms, sum);
}

extern "C" int64_t largesum_block(int64_t terms, int32_t parts, int32_t part, int64_t* first) {
    const Block b = lsum::static_block(terms, parts, part);
    if (first != nullptr) *first = b.first;
    return b.count;
}
