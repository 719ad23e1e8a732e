// SPDX-License-Identifier: BSD-3-Clause
// The target regions of largesum_offload, in a file of their own: only this
// one is compiled for the devices, and the front end around it (options,
// records) stays host code.
#ifndef LARGESUM_APPS_OFFLOAD_REGIONS_H
#define LARGESUM_APPS_OFFLOAD_REGIONS_H

#include <cstdint>
#include <vector>

namespace lsum::offload {

// Teams and threads per team.
struct Shape {
    int64_t teams = 1;
    int64_t threads = 1;
};

// One region, as the host's clock sees it.
struct Run {
    double sum = 0.0;
    double seconds = 0.0;   // the region alone
    double transfer = 0.0;  // bringing its result back
    bool on_device = false;
    Shape formed;  // the teams and threads per team the runtime gave it
};

// The team that `device` gives a region that asks for none; the region's
// seconds in `*seconds` (the device's start-up when it is the first).
Shape device_default(int device, double* seconds);

// A warm-up region and `repeat` timed ones on `device`, each over 1..terms
// cut into shape.teams x shape.threads blocks; with `host_fold` the block
// sums come back and the host adds them in block order, otherwise the
// runtime's + reduction folds them on the device. With `stop_on_host`, only
// the warm-up runs when it ran on the host. The data stays on the device
// across the regions.
std::vector<Run> offload_runs(int device, int64_t terms, Shape shape, bool host_fold,
                              int32_t repeat, bool stop_on_host);

}  // namespace lsum::offload

#endif  // LARGESUM_APPS_OFFLOAD_REGIONS_H
