// SPDX-License-Identifier: BSD-3-Clause
// The record's head: version, commit, build, OpenMP runtime and settings,
// kernel; and where the last region's threads ran.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "build_commit.h"
#include "build_config.h"
#include "largesum.h"
#include "machine.h"
#include "record_json.h"

#if defined(__has_include)
#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#define LARGESUM_HAVE_DLADDR 1
#endif
#endif

#if defined(_WIN32)
#include <stdlib.h>  // _environ
#define LARGESUM_ENVIRON _environ
#else
// Declared at global scope, before the namespace opens: inside lsum::context the same line would
// declare another variable, not the C library's.
extern char** environ;
#define LARGESUM_ENVIRON environ
#endif

namespace lsum::context {

namespace {

// The runtime's file, or null when it is linked into the program.
Json openmp_runtime() {
#ifdef LARGESUM_HAVE_DLADDR
    // The address of omp_get_wtime, a function of the runtime, leads dladdr to the loaded object
    // that holds it, and dli_fname is that object's file.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_wtime), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
#endif
    return nullptr;
}

const char* proc_bind() {
    switch (omp_get_proc_bind()) {
        case omp_proc_bind_false:
            return "false";
        case omp_proc_bind_true:
            return "true";
        case omp_proc_bind_close:
            return "close";
        case omp_proc_bind_spread:
            return "spread";
        // Taken by exclusion, so it compiles whichever name the OpenMP header gives this policy; a
        // value not listed above is reported the same way.
        default:
            return "primary";  // named master before OpenMP 5.1
    }
}

// The settings that move a reduction's time, as the environment holds them:
// OMP_PROC_BIND and OMP_PLACES always (null when unset), and every other
// OpenMP one and GCC's and LLVM's runtimes' own (spin counts, block times)
// where set, sorted by name.
Json runtime_environment() {
    std::vector<std::pair<std::string, std::string>> set;
    for (char** entry = LARGESUM_ENVIRON; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The first '=' ends the name, so a value may hold more of them.
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = text.substr(0, eq);
        // rfind from position 0 matches only at the start of the name, so GOMP_SPINCOUNT matches
        // "GOMP_" but not the "OMP_" inside it, and no variable is added twice.
        for (const char* prefix : {"OMP_", "GOMP_", "KMP_", "LIBOMP_"})
            if (name.rfind(prefix, 0) == 0) set.emplace_back(name, text.substr(eq + 1));
    }
    std::sort(set.begin(), set.end());
    Json environment = Json::object();
    // Setting these two before the loop puts them first in the output and keeps them there: a
    // later assignment replaces the null without moving the member.
    environment["OMP_PROC_BIND"] = nullptr;
    environment["OMP_PLACES"] = nullptr;
    for (const auto& [name, value] : set) environment[name] = value;
    return environment;
}

Json build() {
    Json b;
    b["type"] = LARGESUM_BUILD_TYPE[0] != '\0' ? Json(LARGESUM_BUILD_TYPE) : Json(nullptr);
    b["compiler"] = LARGESUM_BUILD_COMPILER;
    // One space between flags, none around them.
    std::istringstream words(LARGESUM_BUILD_FLAGS);
    // Extraction skips runs of white space, so "  -O3   -g " becomes "-O3 -g".
    std::string flags;
    for (std::string word; words >> word;) flags += (flags.empty() ? "" : " ") + word;
    b["flags"] = flags;
    Json kernels = Json::object();
    const std::pair<const char*, const char*> kernel_flags[] = LARGESUM_BUILD_KERNEL_FLAGS;
    for (const auto& [file, flags] : kernel_flags) kernels[file] = flags;
    b["kernel_flags"] = kernels;
    // Three states: negative gives null (not known), 1 gives true, anything else false.
    b["source_modified"] = LARGESUM_BUILD_SOURCE_MODIFIED < 0
                               ? Json(nullptr)
                               : Json(LARGESUM_BUILD_SOURCE_MODIFIED == 1);
    // Asked of the linked library at run time, whereas the head's "version" is the macro this file
    // was compiled with; the two can differ.
    b["library_version"] = largesum_version();
    b["openmp_runtime"] = openmp_runtime();
    // Neither GCC's nor LLVM's runtime gives its own version through the
    // OpenMP API; _OPENMP is the date of the OpenMP version the compiler implements.
    b["openmp_runtime_version"] = nullptr;
    b["openmp_spec_date"] = _OPENMP;
    return b;
}

// What the system does not say, as null.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A number stays a JSON number and text a string; a value holding neither becomes null.
Json cpu_number(const CpuNumber& n) {
    if (const uint32_t* number = std::get_if<uint32_t>(&n)) return *number;
    if (const std::string* text = std::get_if<std::string>(&n)) return *text;
    return nullptr;
}

// Every key is written even when its value is null, so a reader finds the same members on every
// machine.
Json machine_json(const Machine& m) {
    Json j;
    j["host"] = m.host;
    j["architecture"] = m.architecture;
    j["cpu_model"] = or_null(m.cpu_model);
    j["cpu"] = {{"vendor", or_null(m.cpu.vendor)},
                {"family", cpu_number(m.cpu.family)},
                {"model", cpu_number(m.cpu.model)},
                {"stepping", cpu_number(m.cpu.stepping)},
                {"microcode", or_null(m.microcode)}};
    j["sockets"] = or_null(m.sockets);
    j["cores"] = or_null(m.cores);
    j["logical_cpus"] = or_null(m.logical_cpus);
    j["threads_per_core"] = or_null(m.threads_per_core);
    j["numa_nodes"] = or_null(m.numa_nodes);
    j["caches"] = {{"l1d_bytes", or_null(m.caches.l1d_bytes)},
                   {"l2_bytes", or_null(m.caches.l2_bytes)},
                   {"l3_bytes", or_null(m.caches.l3_bytes)}};
    j["os"] = or_null(m.os);
    j["kernel_release"] = or_null(m.kernel_release);
    j["governor"] = or_null(m.governor);
    j["boost"] = or_null(m.boost);
    j["clock_penalty_512"] = or_null(m.clock_penalty_512);
    return j;
}

}  // namespace

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    // The text takes 20 characters and a NUL for a four-digit year, well within the buffer; if
    // gmtime fails, the result is empty.
    if (const std::tm* utc = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

namespace {

// The system's load average over 1, 5 and 15 minutes (/proc/loadavg); empty
// where the system does not say.
std::vector<double> load_average() {
#if defined(_WIN32)
    return {};  // Windows keeps no load average
#else
    std::vector<double> load(3);
    std::ifstream file("/proc/loadavg");
    // All three or nothing: from "0.52 0.58 0.59 1/467 9999" the first three are kept, and a
    // failed read gives an empty list, never a partial one.
    if (!(file >> load[0] >> load[1] >> load[2])) return {};
    return load;
#endif
}

}  // namespace

RunStart run_start() { return {utc_now(), load_average()}; }

Json record_head(const std::string& program, const RunStart& started, bool after) {
    Json r;
    r["schema"] = kRecordSchema;
    r["program"] = program;
    r["version"] = LARGESUM_VERSION;
    r["commit"] = LARGESUM_BUILD_COMMIT;
    r["time_utc"] = started.time_utc;
    r["build"] = build();
    r["machine"] = machine_json(machine());
    // Other processes' load moves a run's time; null where the system does not say.
    const auto loads = [](const std::vector<double>& l) {
        return l.empty() ? Json(nullptr) : Json(l);
    };
    // Added after machine_json() has filled the object, so it comes last in "machine". With
    // `after` false the second reading is not taken at all.
    r["machine"]["load_average"] = {{"before", loads(started.load)},
                                    {"after", after ? loads(load_average()) : Json(nullptr)}};
    // A reference into r, whose ordered members live in a vector: adding another member to r may
    // move them, so o must not be used once "kernel" is set below.
    Json& o = r["openmp"];
    o["num_procs"] = omp_get_num_procs();
    o["proc_bind"] = proc_bind();
    o["num_places"] = omp_get_num_places();
    o["wtick_s"] = omp_get_wtick();
    o["environment"] = runtime_environment();
    // These calls describe the kernel in force now, so the record has to be made before a program
    // switches kernels.
    r["kernel"] = {{"name", largesum_kernel()},
                   {"fma_eighths", largesum_kernel_fma_eighths()},
                   {"fma_source", largesum_kernel_fma_source()}};
    return r;
}

Json process_placement() {
    Json p;
    p["host"] = machine_host();
    p["allowed_cpus"] = or_null(allowed_cpus());
    const int32_t team = team_that_ran();
    // The team's size, asked for first, sizes both arrays. Before any region it is 0: the arrays
    // are empty and the loop does not run.
    std::vector<int32_t> start(static_cast<size_t>(team)), end(static_cast<size_t>(team));
    largesum_placement(start.data(), end.data(), team);
    // Made an array explicitly, so that no threads gives [] and not null.
    Json threads = Json::array();
    for (int32_t t = 0; t < team; ++t) {
        // A negative CPU means unknown: start 3 and end -1 give "cpu": 3, "cpu_at_end": null.
        const auto cpu = [](int32_t c) { return c < 0 ? Json(nullptr) : Json(c); };
        threads.push_back({{"thread", t}, {"cpu", cpu(start[t])}, {"cpu_at_end", cpu(end[t])}});
    }
    p["threads"] = threads;
    return p;
}

std::string dump(const Json& record) {
    // Indent -1 keeps it on one line, and false leaves non-ASCII characters unescaped. The default
    // error handler would throw on invalid UTF-8, which an environment value can contain.
    return record.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Call it from the thread that ran largesum(), before that thread starts another region: placement
// and team size are those of its last one.
std::string run_record(const std::string& program, const RunStart& started, int32_t threads,
                       int64_t terms, double sum, double seconds) {
    Json record = record_head(program, started);
    record["placement"] = process_placement();
    record["threads"] = team_that_ran();
    record["threads_requested"] = threads;
    record["terms"] = terms;
    // JSON has no NaN or infinity; the library writes such a sum as null.
    record["sum"] = sum;
    record["seconds"] = seconds;
    return dump(record);
}

// With null arrays and capacity 0 nothing is copied and only the size comes back.
int32_t team_that_ran() { return largesum_placement(nullptr, nullptr, 0); }

void warn_if_smaller_team(const char* program, int32_t requested) {
    const int32_t ran = team_that_ran();
    if (ran >= requested) return;
    std::fprintf(stderr,
                 "%s: warning: %d thread(s) asked for, the OpenMP runtime ran %d "
                 "(OMP_THREAD_LIMIT or OMP_DYNAMIC?); the figures are for %d\n",
                 program, static_cast<int>(requested), static_cast<int>(ran),
                 static_cast<int>(ran));
}

std::string info_record(const std::string& program) {
    // The start is taken here, so the two load readings are only moments apart.
    Json record = record_head(program, run_start());
    record["placement"] = process_placement();
    return dump(record);
}

std::string version_line(const std::string& program) {
    const std::string commit = LARGESUM_BUILD_COMMIT;
    std::string line = program + " " + LARGESUM_VERSION + " (commit " +
                       (commit == "unknown" ? commit : commit.substr(0, 7));
    // Only a known change is mentioned; a negative, unknown state adds nothing here, though
    // build() records it as null.
    if (LARGESUM_BUILD_SOURCE_MODIFIED == 1) line += " with changes";
    line += std::string(", ") + LARGESUM_BUILD_COMPILER;
    if (LARGESUM_BUILD_TYPE[0] != '\0') line += std::string(", ") + LARGESUM_BUILD_TYPE;
    return line + ")";
}

}  // namespace lsum::context
