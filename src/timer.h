// SPDX-License-Identifier: BSD-3-Clause
// The clock around the timed region. OpenMP's wall clock where it resolves a
// microsecond or better; otherwise the steady clock, because some runtimes
// (GCC's on Windows) read omp_get_wtime from a millisecond clock, too coarse
// for runs of a few milliseconds.
#ifndef LARGESUM_SRC_TIMER_H
#define LARGESUM_SRC_TIMER_H

#include <omp.h>

#include <chrono>

namespace lsum {

class Timer {
public:
    // Decided once per process, before any reading.
    static bool uses_openmp_clock() {
        static const bool fine = omp_get_wtick() <= 1e-6;
        return fine;
    }

    void start() {
        if (uses_openmp_clock()) {
            omp_start_ = omp_get_wtime();
        } else {
            steady_start_ = std::chrono::steady_clock::now();
        }
    }

    double seconds() const {
        if (uses_openmp_clock()) return omp_get_wtime() - omp_start_;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_start_)
            .count();
    }

private:
    double omp_start_ = 0.0;
    std::chrono::steady_clock::time_point steady_start_{};
};

}  // namespace lsum

#endif  // LARGESUM_SRC_TIMER_H
