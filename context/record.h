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

namespace lsum_apps {

// Now, as the records write time: ISO 8601 in UTC, to the second.
std::string utc_now();

// `program`'s --version line: "largesum 1.0.0 (commit 1a2b3c4, GCC 12.2.0, Release)".
std::string version_line(const std::string& program);

// The record of a run of largesum() by the calling thread, which started at
// `started`, as one line.
std::string run_record(const std::string& program, const std::string& started, int32_t threads,
                       int64_t terms, double sum, double seconds);

// The record without a run, as one line.
std::string info_record(const std::string& program);

}  // namespace lsum_apps

#endif  // LARGESUM_CONTEXT_RECORD_H
