// SPDX-License-Identifier: BSD-3-Clause
// Console benchmark: the fixed run of largesum on one thread over 10^8 terms.
// It reads nothing; it exits with 0 once its two lines reached standard
// output, and with 1 and a message on standard error when they could not be
// written (a full disk, a closed stream).
#include "largesum.h"

#include <cstdio>

#include "output.h"

int main() {
    lsum_apps::keep_output_errors();
    double sum = 0.0;
    const double seconds = largesum(1, 100000000, &sum);
    std::printf("Result: %f\nTime: %f\n", sum, seconds);
    return lsum_apps::finish_output("largesum");
}
