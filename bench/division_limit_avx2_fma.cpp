// SPDX-License-Identifier: BSD-3-Clause
// Four-lane division loop beside the FMA units, at an FMA kernel's share
// (the library's own loops).
#include "division_limit.h"
#include "share_floors.h"

namespace lsum_bench {

double divisions_avx2_fma(int64_t terms, int eighths) {
    return lsum::kDividerAndPorts256[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](
        terms);
}

double ports_avx2_fma(int64_t terms, int eighths) {
    return lsum::kPorts256[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](terms);
}

}  // namespace lsum_bench
