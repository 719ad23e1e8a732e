// SPDX-License-Identifier: BSD-3-Clause
// SVE division loop at the CPU's vector length, four independent
// accumulators (SVE types cannot form arrays, hence the four names).
#include <arm_sve.h>

#include "division_limit.h"

namespace lsum_bench {

// Sums 1/n^2 in passes of four vectors whose length is read at run time, so the number of terms
// dropped at the end depends on the CPU: with vl = 4, 100 terms make 6 passes and add n = 1 to 96.
double divisions_sve(int64_t terms) {
    const svbool_t all = svptrue_b64();
    const int64_t vl = static_cast<int64_t>(svcntd());
    const svfloat64_t one = svdup_f64(1.0);
    const svfloat64_t step = svdup_f64(static_cast<double>(4 * vl));
    const svfloat64_t width = svdup_f64(static_cast<double>(vl));
    // Lanes start at 1, 2 and so on up to vl, and x1 to x3 each begin one vector later: with vl =
    // 4, at 5, 9 and 13.
    svfloat64_t x0 = svcvt_f64_s64_x(all, svindex_s64(1, 1));
    svfloat64_t x1 = svadd_f64_x(all, x0, width);
    svfloat64_t x2 = svadd_f64_x(all, x1, width);
    svfloat64_t x3 = svadd_f64_x(all, x2, width);
    svfloat64_t a0 = svdup_f64(0.0), a1 = a0, a2 = a0, a3 = a0;
    for (int64_t s = 0; s < terms / (4 * vl); ++s) {
        a0 = svadd_f64_x(all, a0, svdiv_f64_x(all, one, svmul_f64_x(all, x0, x0)));
        a1 = svadd_f64_x(all, a1, svdiv_f64_x(all, one, svmul_f64_x(all, x1, x1)));
        a2 = svadd_f64_x(all, a2, svdiv_f64_x(all, one, svmul_f64_x(all, x2, x2)));
        a3 = svadd_f64_x(all, a3, svdiv_f64_x(all, one, svmul_f64_x(all, x3, x3)));
        x0 = svadd_f64_x(all, x0, step);
        x1 = svadd_f64_x(all, x1, step);
        x2 = svadd_f64_x(all, x2, step);
        x3 = svadd_f64_x(all, x3, step);
    }
    // The grouping of the additions follows vl, so the last bits may differ between vector
    // lengths.
    return svaddv_f64(all, svadd_f64_x(all, svadd_f64_x(all, a0, a1), svadd_f64_x(all, a2, a3)));
}

}  // namespace lsum_bench
