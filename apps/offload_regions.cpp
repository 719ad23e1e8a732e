// SPDX-License-Identifier: BSD-3-Clause
// largesum_offload's target regions: each device thread sums one static
// block in the library's fixed order.
#include "offload_regions.h"

#include <omp.h>

#include <algorithm>

// The order of additions, compiled for the device too: the same source as the
// CPU's generic kernel, called directly (a device cannot call through the CPU
// dispatch's function pointer).
#pragma omp declare target
#include "series.h"
#pragma omp end declare target

namespace lsum::offload {

namespace {

// The portable steps, as a direct call.
struct InOrder {
    void operator()(double lanes[4], int64_t first, int64_t steps) const {
        lsum::steps_in_order(lanes, first, steps);
    }
};

// --fold runtime: the runtime's + reduction folds the block sums on the
// device. The sum and the flag are already there (target data in
// offload_runs) and move only in the timed update after the region.
// What the thread of block 0 saw of its region: where it ran and the team
// the runtime formed, which may be smaller than the one asked for.
struct Seen {
    int on_device;
    int teams;
    int threads;
};

Run runtime_fold(int device, int64_t terms, Shape shape, double& sum, Seen& seen) {
    const int64_t blocks = shape.teams * shape.threads;
    const int teams = static_cast<int>(shape.teams), threads = static_cast<int>(shape.threads);
    Run run;
    sum = 0.0;
    seen = {0, 0, 0};
#pragma omp target update to(sum, seen) device(device)
    const double start = omp_get_wtime();
// A scalar that is not mapped would be firstprivate; mapped, and present, it
// does not move.
#pragma omp target teams distribute parallel for device(device) num_teams(teams) \
    thread_limit(threads) reduction(+ : sum) map(tofrom : sum, seen)
    for (int64_t b = 0; b < blocks; ++b) {
        const lsum::Block block = lsum::static_block(terms, blocks, b);
        sum += lsum::sum_in_order(InOrder{}, block.first, block.count);
        if (b == 0) seen = {!omp_is_initial_device(), omp_get_num_teams(), omp_get_num_threads()};
    }
    run.seconds = omp_get_wtime() - start;
    const double moved = omp_get_wtime();
#pragma omp target update from(sum, seen) device(device)
    run.transfer = omp_get_wtime() - moved;
    run.sum = sum;
    run.on_device = seen.on_device != 0;
    run.formed = {seen.teams, seen.threads};
    return run;
}

// --fold host: each block's sum lands in its slot on the device, the slots
// come back in the timed update, and the host adds them in block order.
Run host_fold(int device, int64_t terms, Shape shape, double* sums, Seen& seen) {
    const int64_t blocks = shape.teams * shape.threads;
    const int teams = static_cast<int>(shape.teams), threads = static_cast<int>(shape.threads);
    Run run;
    seen = {0, 0, 0};
#pragma omp target update to(seen) device(device)
    const double start = omp_get_wtime();
#pragma omp target teams distribute parallel for device(device) num_teams(teams) \
    thread_limit(threads) map(tofrom                                             \
                              : seen)
    for (int64_t b = 0; b < blocks; ++b) {
        const lsum::Block block = lsum::static_block(terms, blocks, b);
        sums[b] = lsum::sum_in_order(InOrder{}, block.first, block.count);
        if (b == 0) seen = {!omp_is_initial_device(), omp_get_num_teams(), omp_get_num_threads()};
    }
    run.seconds = omp_get_wtime() - start;
    const double moved = omp_get_wtime();
#pragma omp target update from(sums [0:blocks], seen) device(device)
    run.transfer = omp_get_wtime() - moved;
    for (int64_t b = 0; b < blocks; ++b) run.sum += sums[b];
    run.on_device = seen.on_device != 0;
    run.formed = {seen.teams, seen.threads};
    return run;
}

}  // namespace

Shape device_default(int device, double* seconds) {
    int teams = 1, threads = 1;
    const double start = omp_get_wtime();
#pragma omp target teams device(device) map(from : teams, threads)
    {
        if (omp_get_team_num() == 0) {
            teams = omp_get_num_teams();
#pragma omp parallel
            if (omp_get_thread_num() == 0) threads = omp_get_num_threads();
        }
    }
    *seconds = omp_get_wtime() - start;
    return {std::max(teams, 1), std::max(threads, 1)};
}

std::vector<Run> offload_runs(int device, int64_t terms, Shape shape, bool host_fold_on,
                              int32_t repeat, bool stop_on_host) {
    std::vector<Run> runs;
    double sum = 0.0;
    Seen seen{0, 0, 0};
    std::vector<double> slots(host_fold_on ? static_cast<size_t>(shape.teams * shape.threads) : 0);
    double* sums = slots.data();
    const int64_t slot_count = static_cast<int64_t>(slots.size());
#pragma omp target data device(device) map(alloc : sum, seen, sums [0:slot_count])
    {
        for (int32_t k = 0; k <= repeat; ++k) {
            runs.push_back(host_fold_on ? host_fold(device, terms, shape, sums, seen)
                                        : runtime_fold(device, terms, shape, sum, seen));
            if (k == 0 && !runs[0].on_device && stop_on_host) break;
        }
    }
    return runs;
}

}  // namespace lsum::offload
