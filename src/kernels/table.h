// SPDX-License-Identifier: BSD-3-Clause
// The kernel table: every kernel with what it needs of the CPU and the OS,
// its steps and the loops that bound it, in priority order (table.cpp); and
// which kernel runs. The sweep measures each kernel against the floors that
// its entry names.
#ifndef LARGESUM_SRC_KERNELS_TABLE_H
#define LARGESUM_SRC_KERNELS_TABLE_H

#include <cstdint>

#include "kernels.h"

namespace lsum {

struct CpuIdentity;  // cpu/cpu.h

// The loops that bound a kernel: the divider's at its width, the add chain
// at the clock the kernel runs at (with work of its width beside it), and for
// an FMA kernel at each share k (shares.h) the divider and the FMA units
// together and the FMA units alone.
struct Floors {
    FloorFn divisions;
    FloorFn chain;
    const FloorFn* together;
    const FloorFn* ports;
};

// A kernel has one steps function, or, when it shares its reciprocals between
// the divider and the FMA units, one per share: shares[k] sends k of every
// eight vectors to the FMA units (0: all divided). Which share runs is chosen
// once per process (share.h).
struct Kernel {
    const char* name;
    uint32_t features;  // cpu.h's Feature bits
    StepsFn steps;
    const StepsFn* shares;
    Floors floors;
};

// The table's size is at most this (share.cpp keeps a share per kernel).
inline constexpr int kMaxKernels = 16;

// The table, in priority order; `count` gets its length.
const Kernel* kernel_table(int* count);
const Kernel* find_kernel(const char* name);
bool supported(const Kernel& k);
// The caller's choice (largesum_set_kernel()), or the automatic one.
const Kernel* active_kernel();
// The automatic choice on a CPU of this identity and these features (cpu.h),
// rounding to nearest or not: the kernel measured fastest there where the
// table of preferences knows the CPU, else the first of the table that the
// features allow (for another rounding mode, the first division kernel).
const Kernel* automatic_choice(const CpuIdentity& cpu, uint32_t features, bool nearest);

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_TABLE_H
