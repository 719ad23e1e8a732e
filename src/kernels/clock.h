// SPDX-License-Identifier: BSD-3-Clause
// How much 512-bit floating-point work lowers this core's clock, for the
// records' machine facts.
#ifndef LARGESUM_SRC_KERNELS_CLOCK_H
#define LARGESUM_SRC_KERNELS_CLOCK_H

#include <optional>

namespace lsum {

// The time of a chain of dependent loads with 512-bit FMAs beside it over the
// time of the chain alone: 1 where the clock keeps its pace, about 1.33 on
// Skylake-SP. Empty where the CPU or the build has no AVX-512. About 6 ms,
// measured at the first call.
std::optional<double> clock_penalty_512();

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_CLOCK_H
