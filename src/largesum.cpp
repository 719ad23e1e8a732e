// The timed OpenMP region: one parallel region, each thread of the team adds
// its static block with the active kernel, and a `+` reduction folds the
// per-thread partial sums into the shared sum.
#include "largesum.h"

#include <omp.h>

#include "series.h"
#include "timer.h"

using lsum::Block;
using lsum::StepsFn;

extern "C" double largesum(int32_t threads, int64_t terms, double* sum) {
    double shared_sum = 0.0;
    omp_set_num_threads(threads);
    // Chosen before the clock starts: the first call runs CPUID.
    const StepsFn steps = lsum::active_kernel()->steps;
    lsum::Timer timer;
    timer.start();
    // The team size comes from the runtime, never from `threads`, which may be
    // below 1; the runtime decides what such a request means.
#pragma omp parallel reduction(+ : shared_sum)
    {
        const Block b = lsum::static_block(terms, omp_get_num_threads(), omp_get_thread_num());
        shared_sum += lsum::block_sum(steps, b.first, b.count);
    }
    const double seconds = timer.seconds();
    *sum = shared_sum;
    return seconds;
}
