// SPDX-License-Identifier: BSD-3-Clause
/* The static library linked into a shared object, as a plugin or a Python
 * extension would take it: the library's code must be position-independent.
 * Returns 0 when a sum that is exact for any team comes out right. */
#include <largesum.h>

int largesum_plugin_check(void) {
    double sum = 0.0;
    return largesum(2, 2, &sum) >= 0.0 && sum == 1.25 ? 0 : 1;
}
