// SPDX-License-Identifier: BSD-3-Clause
// The second floor of the fixed order: the library's own chain of dependent
// additions (n terms are four chains of n/4).
#include "division_limit.h"
#include "shares.h"

namespace lsum_bench {

double add_chain(int64_t adds, double step) { return lsum::add_chain(adds, step); }

}  // namespace lsum_bench
