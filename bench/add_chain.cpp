// SPDX-License-Identifier: BSD-3-Clause
// The second floor of the fixed order: each of its four lanes takes its terms
// one after another, so n terms are also four chains of n/4 dependent
// additions, however wide the vectors that compute the terms.
#include "division_limit.h"

namespace lsum_bench {

double add_chain(int64_t adds, double step) {
    // One accumulator: every addition waits for the one before. The build
    // forbids reassociation, so the compiler cannot shorten the chain.
    double acc = 0.0;
    for (int64_t k = 0; k < adds; ++k) acc += step;
    return acc;
}

}  // namespace lsum_bench
