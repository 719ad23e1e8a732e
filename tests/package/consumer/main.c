// SPDX-License-Identifier: BSD-3-Clause
/* Calls the installed library from C and checks a sum that is exact for any
 * team: 1 + 1/4 on two threads is 1.0 + 0.25 in either order; and that the
 * library linked is the version of its header and of the project that built
 * it (EXPECT_VERSION). */
#include <largesum.h>
#include <stdio.h>
#include <string.h>

#ifndef EXPECT_VERSION
#define EXPECT_VERSION LARGESUM_VERSION
#endif

int main(void) {
    double sum = 0.0;
    const double seconds = largesum(2, 2, &sum);
    printf("largesum %s (header %s), kernel %s, sum %.17g, %g s\n", largesum_version(),
           LARGESUM_VERSION, largesum_kernel(), sum, seconds);
    return sum == 1.25 && seconds >= 0.0 && strcmp(largesum_version(), LARGESUM_VERSION) == 0 &&
                   strcmp(largesum_version(), EXPECT_VERSION) == 0
               ? 0
               : 1;
}
