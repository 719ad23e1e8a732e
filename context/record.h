// SPDX-License-Identifier: BSD-3-Clause
// The record of a run, the one JSON format that every program writes (its
// schema: docs/record.schema.json). It opens with what the run is and where
// it comes from (schema, program, version, commit, start time), then the
// build, the machine, the OpenMP runtime's settings, the kernel, where each
// thread ran, and last the run itself, which each program adds.
#ifndef LARGESUM_CONTEXT_RECORD_H
#define LARGESUM_CONTEXT_RECORD_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace lsum_apps {

// Members keep the order in which they were set.
using Json = nlohmann::ordered_json;

// The format's name and major version; a reader refuses another major.
inline constexpr const char kRecordSchema[] = "largesum-record/1";

// Now, as the records write time: ISO 8601 in UTC, to the second.
std::string utc_now();

// The head of a record, up to and with the kernel: `started` is the run's
// start (utc_now() before it).
Json record_head(const std::string& program, const std::string& started);

// Where this process may run and where the threads of the calling thread's
// last largesum() region ran: {"host", "allowed_cpus", "threads": [{"thread",
// "cpu", "cpu_at_end"}]}; no threads before the first region.
Json process_placement();

// The record as text: one line, UTF-8 (bytes that are not become U+FFFD).
std::string dump(const Json& record);

// `program`'s --version line: "largesum 1.0.0 (commit 1a2b3c4, GCC 12.2.0, Release)".
std::string version_line(const std::string& program);

// The machine: host, CPU, topology, caches, OS, frequency policy (machine.cpp).
Json machine();

// This machine's name (machine.cpp).
std::string machine_host();

// The CPUs this process may run on, ascending; null where the system does
// not say (machine.cpp).
Json allowed_cpus();

}  // namespace lsum_apps

#endif  // LARGESUM_CONTEXT_RECORD_H
