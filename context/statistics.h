// SPDX-License-Identifier: BSD-3-Clause
// The order statistics that the reports give, shared so that a median means
// the same in every program.
#ifndef LARGESUM_CONTEXT_STATISTICS_H
#define LARGESUM_CONTEXT_STATISTICS_H

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lsum::context {

// Linear interpolation between order statistics, as NumPy's default; 0 for
// no values.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// The report's line for the runs after the first: how many, and the fastest,
// median and slowest seconds. Nothing for none.
inline void print_later_runs(const std::vector<double>& seconds) {
    if (seconds.empty()) return;
    std::printf("Later runs: %zu, Time min %f median %f max %f\n", seconds.size(),
                *std::min_element(seconds.begin(), seconds.end()), median(seconds),
                *std::max_element(seconds.begin(), seconds.end()));
}

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_STATISTICS_H
