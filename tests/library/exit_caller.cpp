// SPDX-License-Identifier: BSD-3-Clause
// A caller of the library that does what makes a careless exit unsafe: it
// grows the OpenMP team run by run, lowers it last, prints its sum and returns
// from main while the threads the last run released may still be ending.
// tools/exit_stress.sh runs it many times; it must neither hang nor crash.
#include <cstdio>

#include "largesum.h"

int main() {
    double total = 0.0;
    for (int threads = 1; threads <= 16; ++threads) {
        double sum = 0.0;
        largesum(threads, 100000, &sum);
        total += sum;
    }
    double sum = 0.0;
    largesum(2, 100000, &sum);
    std::printf("%.17g\n", total + sum);
    return 0;
}
