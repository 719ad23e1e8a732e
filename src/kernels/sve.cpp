// SPDX-License-Identifier: BSD-3-Clause
// SVE kernel, vector-length agnostic: one division gives as many terms as a
// vector holds (2 at 128 bits, 8 at 512, 32 at 2048), and the terms go into
// two two-lane accumulators in index order, pair by pair, which is the
// two-lane kernels' order of additions at every vector length.
#include <arm_neon.h>
#include <arm_sve.h>

#include "kernels.h"
#include "test_hooks.h"

namespace lsum {

namespace {

// 2048 bits, the longest vector SVE allows, in doubles; two vectors' worth.
constexpr int kMaxDoubles = 32;

}  // namespace

int sve_vector_bits() { return static_cast<int>(svcntd()) * 64; }

void steps_sve(double lanes[4], int64_t first, int64_t steps) {
    float64x2_t a = vld1q_f64(lanes);
    float64x2_t b = vld1q_f64(lanes + 2);
    const int64_t vl = static_cast<int64_t>(svcntd());
    const svfloat64_t one = svdup_f64(1.0);
    // Exact: the caller keeps every index of these steps at or below 2^53.
    svfloat64_t x = svadd_f64_x(svptrue_b64(), svdup_f64(static_cast<double>(first)),
                                svcvt_f64_s64_x(svptrue_b64(), svindex_s64(0, 1)));
    const svfloat64_t width = svdup_f64(static_cast<double>(vl));
    double terms[2 * kMaxDoubles];
    // Two vectors a round, so that a round always holds an even number of
    // index pairs, the first going to `a`, whatever the vector length.
    const int64_t total = 8 * steps;
    for (int64_t done = 0; done < total; done += 2 * vl) {
        for (int64_t half = 0; half < 2; ++half) {
            const svbool_t pg = svwhilelt_b64(done + half * vl, total);
            svst1_f64(pg, terms + half * vl, svdiv_f64_x(pg, one, svmul_f64_x(pg, x, x)));
            x = svadd_f64_x(svptrue_b64(), x, width);
        }
        const int64_t now = total - done < 2 * vl ? total - done : 2 * vl;
        for (int64_t k = 0; k < now; k += 4) {
            a = vaddq_f64(a, vld1q_f64(terms + k));
            b = vaddq_f64(b, vld1q_f64(terms + k + 2));
        }
    }
    vst1q_f64(lanes, a);
    vst1q_f64(lanes + 2, b);
}

// The divider's floor at the CPU's vector length (SVE types cannot form
// arrays, hence the four accumulators' names).
double divisions_sve(int64_t terms) {
    const svbool_t all = svptrue_b64();
    const int64_t vl = static_cast<int64_t>(svcntd());
    const svfloat64_t one = svdup_f64(1.0);
    const svfloat64_t step = svdup_f64(static_cast<double>(4 * vl));
    const svfloat64_t width = svdup_f64(static_cast<double>(vl));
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
    return svaddv_f64(all, svadd_f64_x(all, svadd_f64_x(all, a0, a1), svadd_f64_x(all, a2, a3)));
}

}  // namespace lsum
