// SPDX-License-Identifier: BSD-3-Clause
/* Calls the installed library from C and checks a sum that is exact for any
 * team: 1 + 1/4 on two threads is 1.0 + 0.25 in either order. */
#include <largesum.h>
#include <stdio.h>

int main(void) {
    double sum = 0.0;
    const double seconds = largesum(2, 2, &sum);
    printf("kernel %s, sum %.17g, %g s\n", largesum_kernel(), sum, seconds);
    return sum == 1.25 && seconds >= 0.0 ? 0 : 1;
}
