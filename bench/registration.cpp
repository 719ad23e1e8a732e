// SPDX-License-Identifier: BSD-3-Clause
// Which rows the sweep registers: the grid of kernels, thread counts and
// sizes, or the shares of the kernels that split their reciprocals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/shares.h"
#include "kernels/table.h"
#include "largesum.h"
#include "machine.h"
#include "sweep.h"

namespace lsum::sweep {

// The sweep's thread counts, from the CPUs this process may use (the
// runtime's count of them), which the context records for whoever reads the
// rows: 1, those CPUs and twice them; with `full`, every count up to twice.
std::vector<int64_t> thread_counts(bool full) {
    const int n_cores = lsum::context::allowed_cpu_count();
    std::vector<int64_t> threads;
    if (full) {
        for (int t = 1; t <= 2 * n_cores; ++t) threads.push_back(t);
    } else {
        threads = {1, n_cores, 2 * int64_t{n_cores}};
        threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    }
    return threads;
}

// Every kernel that runs here at each of `threads` and each size (the fixed
// run's row repeated), then an empty region on the automatic kernel.
void register_grid(bool full, const std::vector<int64_t>& threads) {
    std::vector<int64_t> terms;
    if (full) {
        for (int64_t n = 1000; n <= 1'000'000'000; n *= 10) terms.push_back(n);
    } else {
        terms = {1000, 100'000, 10'000'000, 100'000'000};
    }
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        if (!largesum_kernel_supported(i)) continue;
        const std::string kernel = largesum_kernel_name(i);
        const std::string name = "largesum/" + kernel;
        auto* rows = benchmark::RegisterBenchmark(
            name.c_str(), [kernel](benchmark::State& s) { run(s, kernel); });
        for (int64_t t : threads)
            for (int64_t n : terms)
                if (t != 1 || n != kFixedTerms) rows->Args({t, n});
        rows->ArgNames({"threads", "terms"})->UseManualTime();
        repeat(benchmark::RegisterBenchmark(name.c_str(),
                                            [kernel](benchmark::State& s) { run(s, kernel); })
                   ->Args({1, kFixedTerms})
                   ->ArgNames({"threads", "terms"}));
    }
    const std::string automatic = largesum_kernel();
    benchmark::RegisterBenchmark("largesum/empty_region",
                                 [automatic](benchmark::State& s) { run(s, automatic); })
        ->ArgsProduct({threads, {0}})
        ->ArgNames({"threads", "terms"})
        ->UseManualTime();
}

// The fixed run of every kernel that shares its reciprocals with the FMA
// units (a property of its entry in the table) that runs here, at each share, named
// largesum/<kernel>/eighths:<k>/threads:1/terms:100000000. False if none runs.
bool register_shares() {
    bool any = false;
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        const std::string kernel = largesum_kernel_name(i);
        if (!largesum_kernel_supported(i) || !lsum::find_kernel(kernel.c_str())->shares) continue;
        any = true;
        for (int k = 0; k <= lsum::kShareGroup; ++k) {
            const std::string name = "largesum/" + kernel + "/eighths:" + std::to_string(k);
            repeat(benchmark::RegisterBenchmark(
                       name.c_str(), [kernel, k](benchmark::State& s) { run(s, kernel, k); })
                       ->Args({1, kFixedTerms})
                       ->ArgNames({"threads", "terms"}));
        }
    }
    return any;
}

}  // namespace lsum::sweep
