// SPDX-License-Identifier: BSD-3-Clause
// The machine a record comes from, as facts: host, CPU, topology and caches
// (from hwloc where the build has it), OS and kernel release, frequency
// policy. Whatever the system does not tell is empty, never a guess; the
// record writes empty as null (record.cpp).
#ifndef LARGESUM_CONTEXT_MACHINE_H
#define LARGESUM_CONTEXT_MACHINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cpu/cpu.h"

namespace lsum::context {

// The CPU as the library identifies it (cpu/cpu.h), for the records.
using lsum::CpuIdentity;
using lsum::CpuNumber;

struct Caches {
    std::optional<uint64_t> l1d_bytes, l2_bytes, l3_bytes;
};

struct Machine {
    std::string host;
    std::string architecture;              // "x86_64", "aarch64" or "other"
    std::optional<std::string> cpu_model;  // the brand string
    CpuIdentity cpu;
    std::optional<std::string> microcode;  // Linux's reading of the revision
    std::optional<int> sockets, cores, logical_cpus, threads_per_core, numa_nodes;
    Caches caches;
    std::optional<std::string> os, kernel_release;
    // Linux's cpufreq: cpu0's governor, and whether the CPU may clock above
    // its base.
    std::optional<std::string> governor;
    std::optional<bool> boost;
    // How much 512-bit work slows the core's clock (kernels/clock.h).
    std::optional<double> clock_penalty_512;
};

// Gathered at the first call, then the same for the process.
const Machine& machine();

// This machine's name, "unknown" where the system gives none.
std::string machine_host();

// The CPUs this process may run on, ascending; empty where the system does
// not say. Read at each call: a process may be moved.
std::optional<std::vector<int>> allowed_cpus();

// Where a logical CPU sits: its core and package, as the system numbers them
// (hwloc's OS indices, or Linux's topology files); empty where unknown.
struct CpuLocation {
    std::optional<int> core, package;
};
CpuLocation cpu_location(int cpu);

// How many CPUs this process may use: those of allowed_cpus(), or the OpenMP
// runtime's count where the system does not say. What a front end sizes its
// teams by; the machine's total is Machine::logical_cpus.
int allowed_cpu_count();

}  // namespace lsum::context

#endif  // LARGESUM_CONTEXT_MACHINE_H
