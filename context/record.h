// SPDX-License-Identifier: BSD-3-Clause
// The record of a run, the one JSON format that every program writes (its
// schema: docs/record.schema.json). It opens with what the run is and where
// it comes from (schema, program, version, commit, start time), then the
// build, the machine, the OpenMP runtime's settings, the kernel, where each
// thread ran, and last the run itself, which each program adds.
//
// This header gives the whole records of the programs that add nothing of
// their own, as text; record_json.h builds records member by member.
#ifndef LARGESUM_CONTEXT_RECORD_H
#define LARGESUM_CONTEXT_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

namespace lsum::context {

// Now, as the records write time: ISO 8601 in UTC, to the second.
std::string utc_now();

// The start of a run as its record gives it: the time, and the load that
// other processes put on the machine then (the load average over 1, 5 and 15
// minutes, /proc/loadavg; empty where the system does not say).
struct RunStart {
    std::string time_utc;
    std::vector<double> load;
};
RunStart run_start();

// `program`'s --version line: "largesum 1.0.0 (commit 1a2b3c4, GCC 12.2.0, Release)".
std::string version_line(const std::string& program);

// The record of a run of largesum() by the calling thread, which started at
// `started` and asked for `threads`, as one line. Its "threads" is the team
// that ran, "threads_requested" the request.
std::string run_record(const std::string& program, const RunStart& started, int32_t threads,
                       int64_t terms, double sum, double seconds);

// The size of the calling thread's last largesum() team, read inside it.
int32_t team_that_ran();

// When that team was smaller than `requested` (OMP_THREAD_LIMIT, OMP_DYNAMIC,
// a runtime that could not start them): one line on standard error, so that
// a result is not taken for the team asked for.
void warn_if_smaller_team(const char* program, int32_t requested);

// The record without a run, as one line.
std::string info_record(const std::string& program);

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_RECORD_H
