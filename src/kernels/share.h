// SPDX-License-Identifier: BSD-3-Clause
// The share of an FMA kernel's vectors that goes to the FMA units: set by the
// caller, or found in the table of measured CPU families, or given by the
// model of the kernel's floors, or on request timed (share.cpp).
#ifndef LARGESUM_SRC_KERNELS_SHARE_H
#define LARGESUM_SRC_KERNELS_SHARE_H

#include "table.h"

namespace lsum {

// Where a kernel's share came from: none (a division kernel, or a use under
// another rounding mode before any under round-to-nearest), the table of
// measured CPU families, the model of its floors, the timing of its shares,
// the caller, or this machine's tuning file.
enum class ShareSource { kNone, kTable, kModel, kTiming, kCaller, kTuning };
struct ChosenShare {
    int eighths;
    ShareSource source;
};
// How many of every eight vectors `k` sends to the FMA units, chosen at the
// first call for a kernel with shares (0 for the others), and why.
ChosenShare chosen_share(const Kernel* k);
// The steps function to call: the kernel's, or its chosen share's.
StepsFn kernel_steps(const Kernel* k);
// Whether this thread rounds to nearest, which the FMA kernels need to give
// the division's bits.
bool rounds_to_nearest();

// The share measured for `kernel` on this CPU's family, or -1 where none was.
int measured_share(const char* kernel);
// The share that the model gives from the kernel's floors at every share and
// the add chain at its clock, measured here: model_share() measures,
// share_from_floors() decides (seconds for the same terms in each). Near
// ties go to `anchor`, the table's share, where it is one (0 to 8).
int model_share(const Floors& floors, int anchor);
int share_from_floors(const double floors[], double add_chain, int anchor);
// The share that a short timing of shares[0..8] finds fastest.
int time_shares(const StepsFn* shares);

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_SHARE_H
