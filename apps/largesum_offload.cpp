// SPDX-License-Identifier: BSD-3-Clause
// The sum through OpenMP target offload. The terms 1..N are cut into
// B = T x P static blocks (largesum_block); in one `target teams distribute
// parallel for` region each device thread sums a block in the library's fixed
// order, and the block sums are folded by the runtime's `+` reduction on the
// device (--fold runtime, what is timed) or mapped back and added in block
// order on the host (--fold host: the library's bits).
//
//   largesum_offload [--terms N] [--teams T] [--threads P] [--device D]
//                    [--repeat K] [--fold runtime|host] [--allow-host] [--json]
//
// A region that ran on the host (no device, or the runtime's fallback) is
// said in one line and ends the program with status 3 unless --allow-host.
#include <omp.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "largesum.h"
#include "offload_regions.h"
#include "output.h"
#include "record_json.h"
#include "statistics.h"

namespace {

using lsum::offload::Run;
using lsum::offload::Shape;

constexpr int64_t kMaxTeams = int64_t{1} << 20;
constexpr int32_t kMaxRepeat = 1000000;
// The block sums that --fold host brings back: at most 128 MiB.
constexpr int64_t kMaxHostBlocks = int64_t{1} << 24;

const char kFooter[] =
    "Sums 1/1^2 + ... + 1/N^2 on an OpenMP offload device: 1..N is cut into B = T x P\n"
    "static blocks, each device thread sums a block in the library's fixed order, and\n"
    "the block sums are folded by the runtime's + reduction on the device (--fold\n"
    "runtime) or added in block order on the host (--fold host: the bits of the\n"
    "library's block sums added in order). T and P default to what the device gives a\n"
    "first region. A warm-up region runs first and is reported apart; the time is the\n"
    "host's clock around the region, with the data kept on the device, and the\n"
    "transfer of the result is timed beside it. The first two lines are those of the\n"
    "console program: \"Result: \" and \"Time: \". --json gives one record instead\n"
    "(docs/records.md).\n"
    "Exit status: 0 after a run on the device; 3, with one line on standard error, when\n"
    "the region ran on the host (no device, or the runtime's fallback) and\n"
    "--allow-host was not given; 1 when standard output cannot be written; 2 for bad\n"
    "input.";

struct Options {
    int64_t terms = 100000000;
    int64_t teams = 0;    // 0: the device's default
    int64_t threads = 0;  // 0: the device's default
    int device = -1;      // -1: omp_get_default_device()
    int32_t repeat = 1;
    std::string fold = "runtime";
    bool allow_host = false;
    bool json = false;
};

void describe(lsum::context::CommandLine& options, Options& o) {
    options.count("--terms", &o.terms, 0, INT64_MAX, "N",
                  "terms in all, 0 to 9223372036854775807 (default 100000000)");
    options.count("--teams", &o.teams, 1, kMaxTeams, "T",
                  "teams, 1 to 1048576 (default: the device's)");
    options.count("--threads", &o.threads, 1, LARGESUM_MAX_THREADS, "P",
                  "threads per team, 1 to 16384 (default: the device's)");
    options.count("--device", &o.device, 0, 1 << 20, "D",
                  "the device number (default: the default device)");
    options.count("--repeat", &o.repeat, 1, kMaxRepeat, "K",
                  "timed runs after the warm-up, 1 to 1000000 (default 1)");
    options.choice("--fold", &o.fold, {"runtime", "host"}, "runtime (default) or host");
    options.flag("--allow-host", &o.allow_host, "accept a region that ran on the host (status 0)");
    options.flag("--json", &o.json, "one JSON record instead of the text report");
}

lsum::context::Json run_json(const Run& r) {
    return {{"sum", r.sum}, {"seconds", r.seconds}, {"transfer_seconds", r.transfer}};
}

void report_text(const Options& o, const Shape& shape, const std::vector<Run>& runs, int devices,
                 double probe_seconds) {
    const Run& first = runs[0];
    const Run& timed = runs[1];
    std::printf("Result: %f\nTime: %f\n", timed.sum, timed.seconds);
    if (timed.on_device)
        std::printf("Device: %d of %d (the region ran there)\n", o.device, devices);
    else
        std::printf("Device: %d of %d (the region ran on the host)\n", o.device, devices);
    // What the runtime formed, and beside it what was asked for where it gave less.
    const auto formed = [](int64_t got, int64_t asked) {
        return got == asked ? std::to_string(got)
                            : std::to_string(got) + " (" + std::to_string(asked) + " asked for)";
    };
    std::printf("Teams: %s\nThreads per team: %s\nBlocks: %" PRId64 "\n",
                formed(timed.formed.teams, shape.teams).c_str(),
                formed(timed.formed.threads, shape.threads).c_str(), shape.teams * shape.threads);
    std::printf("Fold: %s\n", o.fold.c_str());
    if (probe_seconds >= 0.0) {
        std::printf("Probe region: %f (the device's start-up, and its default team)\n",
                    probe_seconds);
        std::printf("First region: %f\n", first.seconds);
    } else {
        std::printf("First region: %f (with the device's start-up)\n", first.seconds);
    }
    std::printf("Transfer: %.3f us\n", timed.transfer * 1e6);
    std::vector<double> later;
    for (size_t k = 2; k < runs.size(); ++k) later.push_back(runs[k].seconds);
    lsum::context::print_later_runs(later);
}

void report_json(const Options& o, const Shape& shape, const lsum::context::RunStart& started,
                 const std::vector<Run>& runs, int devices, double probe_seconds) {
    lsum::context::Json record = lsum::context::record_head("largesum_offload", started);
    // The device runs the portable order (the generic kernel's source), not
    // the host's CPU kernel.
    record["kernel"] = {{"name", "generic"}, {"fma_eighths", 0}, {"fma_source", "none"}};
    record["placement"] = lsum::context::process_placement();
    record["device"] = o.device;
    record["num_devices"] = devices;
    record["on_device"] = runs[1].on_device;
    record["teams"] = runs[1].formed.teams;
    record["threads"] = runs[1].formed.threads;
    record["teams_requested"] = shape.teams;
    record["threads_requested"] = shape.threads;
    record["blocks"] = shape.teams * shape.threads;
    // Without --teams and --threads a probe region asks the device first.
    record["shape_from"] = probe_seconds >= 0.0 ? "device" : "options";
    record["probe_seconds"] =
        probe_seconds >= 0.0 ? lsum::context::Json(probe_seconds) : lsum::context::Json(nullptr);
    record["terms"] = o.terms;
    record["fold"] = o.fold;
    record["sum"] = runs[1].sum;
    record["seconds"] = runs[1].seconds;
    record["transfer_seconds"] = runs[1].transfer;
    record["first"] = run_json(runs[0]);
    lsum::context::Json& later = record["repeats"] = lsum::context::Json::array();
    for (size_t k = 2; k < runs.size(); ++k) later.push_back(run_json(runs[k]));
    std::printf("%s\n", lsum::context::dump(record).c_str());
}

// The device that --device names, or the runtime's default; false, with
// one line, for a number that is no device.
bool choose_device(Options& o, int devices) {
    if (o.device < 0) {
        o.device = omp_get_default_device();
        return true;
    }
    if (o.device < devices) return true;
    std::fprintf(stderr, "largesum_offload: --device: %d is not a device (this runtime has %d)\n",
                 o.device, devices);
    return false;
}

// Teams and threads as given, and the device's own where one is 0; the time
// of the region that asked the device is `probe_seconds` (-1: no probe).
Shape choose_shape(const Options& o, double* probe_seconds) {
    *probe_seconds = -1.0;
    if (o.teams > 0 && o.threads > 0) return {o.teams, o.threads};
    const Shape given = lsum::offload::device_default(o.device, probe_seconds);
    return {o.teams > 0 ? o.teams : given.teams, o.threads > 0 ? o.threads : given.threads};
}

// A team and thread count that the runtime formed smaller than asked for is
// said: the blocks stay the same, spread over fewer threads.
void warn_if_smaller_shape(const Shape& asked, const Shape& formed) {
    if (formed.teams < asked.teams || formed.threads < asked.threads)
        std::fprintf(stderr,
                     "largesum_offload: warning: %" PRId64 " teams of %" PRId64
                     " threads asked for, the runtime formed %" PRId64 " of %" PRId64
                     "; the blocks are the same, spread over fewer threads\n",
                     asked.teams, asked.threads, formed.teams, formed.threads);
}
}  // namespace

int main(int argc, char** argv) {
    lsum::context::keep_output_errors();
    Options o;
    lsum::context::CommandLine options("largesum_offload", kFooter);
    describe(options, o);
    if (const int status = options.parse(argc, argv); status >= 0) return status;

    const int devices = omp_get_num_devices();
    if (!choose_device(o, devices)) return 2;
    double probe_seconds = -1.0;
    const Shape shape = choose_shape(o, &probe_seconds);
    const int64_t blocks = shape.teams * shape.threads;
    if (o.fold == "host" && blocks > kMaxHostBlocks) {
        std::fprintf(stderr,
                     "largesum_offload: --fold host: %" PRId64 " blocks are more than the %" PRId64
                     " whose sums it brings back\n",
                     blocks, kMaxHostBlocks);
        return 2;
    }

    const lsum::context::RunStart started = lsum::context::run_start();
    const std::vector<Run> runs = lsum::offload::offload_runs(
        o.device, o.terms, shape, o.fold == "host", o.repeat, !o.allow_host);
    if (!runs[0].on_device && !o.allow_host) {
        std::fprintf(stderr,
                     "largesum_offload: the region ran on the host, not on device %d (%d "
                     "device(s)); --allow-host accepts that\n",
                     o.device, devices);
        return 3;
    }
    warn_if_smaller_shape(shape, runs[1].formed);
    if (o.json)
        report_json(o, shape, started, runs, devices, probe_seconds);
    else
        report_text(o, shape, runs, devices, probe_seconds);
    return lsum::context::finish_output("largesum_offload");
}
