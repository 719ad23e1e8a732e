// SPDX-License-Identifier: BSD-3-Clause
// The sweep's context: the record's members one entry each, how the floors
// were measured, the thread counts and each FMA kernel's automatic share.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "largesum.h"
#include "record_json.h"
#include "sweep.h"

namespace lsum::sweep {

namespace {

// `value` as Google Benchmark's context: an object's members one entry each,
// named by their path ("build.compiler"), strings as they are and other
// values as JSON text, since the context holds strings alone.
void add_context(const std::string& name, const lsum::context::Json& value) {
    if (value.is_object()) {
        for (auto member = value.cbegin(); member != value.cend(); ++member)
            add_context(name.empty() ? member.key() : name + "." + member.key(), *member);
        return;
    }
    benchmark::AddCustomContext(
        name, value.is_string() ? value.get<std::string>() : lsum::context::dump(value));
}

// Each _fma kernel's share as a row that does not fix one runs it, and where
// that share came from: a row's fma_eighths counter gives the share alone.
lsum::context::Json automatic_shares() {
    lsum::context::Json shares = lsum::context::Json::object();
    for (int i = 0; i < largesum_kernel_count(); ++i) {
        if (!largesum_kernel_supported(i)) continue;
        const KernelChoice kernel(largesum_kernel_name(i));
        const int eighths = largesum_kernel_fma_eighths();  // chooses it, before any row
        const std::string source = largesum_kernel_fma_source();
        if (source != "none")
            shares[largesum_kernel_name(i)] = {{"eighths", eighths}, {"source", source}};
    }
    return shares;
}

}  // namespace

// How the floors were measured, and the record's members, one context entry
// each. The rows run many regions each: the placement gives the CPUs the
// sweep may use, not where one region's threads ran.
void add_sweep_context(double first_region, const std::vector<int64_t>& threads) {
    benchmark::AddCustomContext(
        "floors",
        "per row, interleaved: after each timed run one run of a floor loop, in turn: the "
        "divider's, the add chain's beside the kernel's width of work, the add chain's "
        "alone, and for an FMA kernel at share k the FMA units' alone and the two units' "
        "together; each on one thread over one core's share of the row's terms. The floor "
        "is the slowest resource: the add chain beside the kernel's width of work, the "
        "divider's loop times (8 - k)/8, the FMA units' loop. Ratios are median run over "
        "median floor, limit_ratio_best fastest over fastest; order_ratio is over the add "
        "chain alone at the full clock, the order's own limit, and clock_penalty the one "
        "chain over the other");
    lsum::context::Json record =
        lsum::context::record_head("largesum_bench", lsum::context::run_start(), /*after=*/false);
    record["placement"] = lsum::context::process_placement();
    record["placement"].erase("threads");
    add_context("", record);
    benchmark::AddCustomContext("first_empty_region_us", std::to_string(first_region * 1e6));
    benchmark::AddCustomContext("fma_shares", lsum::context::dump(automatic_shares()));
    benchmark::AddCustomContext("thread_counts", lsum::context::dump(lsum::context::Json(threads)));
}

}  // namespace lsum::sweep
