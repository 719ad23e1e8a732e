// SPDX-License-Identifier: BSD-3-Clause
// Eight-lane division loops with four independent accumulators: the divider
// alone (k = 0), and the divider beside the FMA units at an FMA kernel's
// share of k vectors in eight (the library's own loops).
#include "division_limit.h"
#include "share_floors.h"

namespace lsum_bench {

double divisions_avx512(int64_t terms) { return lsum::divider_and_ports_512<0>(terms); }

double divisions_avx512_fma(int64_t terms, int eighths) {
    return lsum::kDividerAndPorts512[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](
        terms);
}

double ports_avx512_fma(int64_t terms, int eighths) {
    return lsum::kPorts512[eighths < 0 || eighths > lsum::kShareGroup ? 0 : eighths](terms);
}

}  // namespace lsum_bench
