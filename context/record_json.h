// SPDX-License-Identifier: BSD-3-Clause
// Records member by member (nlohmann-json), for the programs that add their
// own members to the head (see record.h).
#ifndef LARGESUM_CONTEXT_RECORD_JSON_H
#define LARGESUM_CONTEXT_RECORD_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "record.h"

namespace lsum::context {

// Members keep the order in which they were set.
using Json = nlohmann::ordered_json;

// The format's name and major version; a reader refuses another major.
inline constexpr const char kRecordSchema[] = "largesum-record/1";

// The head of a record, up to and with the kernel: `started` is the run's
// start (run_start() before it). The machine's load_average gives the load
// then and, unless `after` is false (a record written before its runs), now.
Json record_head(const std::string& program, const RunStart& started, bool after = true);

// Where this process may run and where the threads of the calling thread's
// last largesum() region ran: {"host", "allowed_cpus", "threads": [{"thread",
// "cpu", "cpu_at_end"}]}; no threads before the first region.
Json process_placement();

// The record as text: one line, UTF-8 (bytes that are not become U+FFFD).
std::string dump(const Json& record);

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_RECORD_JSON_H
