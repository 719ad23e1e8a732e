// SPDX-License-Identifier: BSD-3-Clause
// A machine's own shares for the FMA kernels: measured once at length
// (largesum_tune()), saved in a file, and read by every process, so that on
// a CPU that no table knows every process runs one share, whatever the load.
#ifndef LARGESUM_SRC_KERNELS_TUNING_H
#define LARGESUM_SRC_KERNELS_TUNING_H

#include <string>

namespace lsum {

// The file a process reads: LARGESUM_TUNING where it is set ("none" for no
// file), else the build's default (LARGESUM_TUNING_FILE), else "".
std::string tuning_path();
// The share that this machine's tuning file gives `kernel`, or -1: no file,
// or one that is not this machine's (another CPU, microcode or library
// version), unreadable or malformed, which is then ignored with one warning
// on standard error.
int tuned_share(const char* kernel);
// The text of a tuning file for this machine, or "" under a rounding mode in
// which nothing can be measured.
std::string tuning_text();
// Why `text` is not a tuning file for this machine, or "" where it is; the
// shares it holds go to `eighths` (by the kernel table's index, -1 for none).
std::string parse_tuning(const std::string& text, int eighths[]);

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_TUNING_H
