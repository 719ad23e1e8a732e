// SPDX-License-Identifier: BSD-3-Clause
// The version of the library linked, which a program built against another
// header can hold against its own LARGESUM_VERSION.
#include "largesum.h"

extern "C" const char* largesum_version(void) { return LARGESUM_VERSION; }
