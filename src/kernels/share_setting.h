// SPDX-License-Identifier: BSD-3-Clause
// The text of LARGESUM_FMA_EIGHTHS, read one way by the library, which takes
// a value it cannot use for the automatic choice, and by the front ends,
// which refuse such a value as they refuse a bad option. Header-only, with no
// instruction set of its own: context/ includes it too.
#ifndef LARGESUM_SRC_KERNELS_SHARE_SETTING_H
#define LARGESUM_SRC_KERNELS_SHARE_SETTING_H

#include <cstring>

namespace lsum {

// A share from 0 to 8, or one of these.
inline constexpr int kShareAutomatic = -1;  // unset or empty
inline constexpr int kShareModel = -2;      // "model"
inline constexpr int kShareTiming = -3;     // "timing"
inline constexpr int kShareUnusable = -5;   // anything else

inline int parse_share_setting(const char* text) {
    if (text == nullptr || *text == '\0') return kShareAutomatic;
    if (std::strcmp(text, "model") == 0) return kShareModel;
    if (std::strcmp(text, "timing") == 0) return kShareTiming;
    if (text[0] >= '0' && text[0] <= '8' && text[1] == '\0') return text[0] - '0';
    return kShareUnusable;
}

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_SHARE_SETTING_H
