// SPDX-License-Identifier: BSD-3-Clause
// The caller's say in the FMA kernels' share: LARGESUM_FMA_EIGHTHS's text,
// read one way by the library, which takes a value it cannot use for the
// automatic choice, and by the front ends, which refuse such a value as they
// refuse a bad option; or largesum_set_fma_eighths(). Header-only, with no
// instruction set of its own: context/ includes it too.
#ifndef LARGESUM_SRC_KERNELS_SHARE_SETTING_H
#define LARGESUM_SRC_KERNELS_SHARE_SETTING_H

#include <cstdint>
#include <cstring>

namespace lsum {

class ShareSetting {
public:
    enum class Kind : uint8_t {
        kAutomatic,  // the table's share where it knows the CPU, else the model's
        kModel,      // the model's, even where the table knows the CPU
        kTiming,     // the fastest of the kernels' own shares, timed
        kFixed,      // a share from 0 to 8 that the caller gave
        kUnusable,   // a text that is none of these
    };

    static constexpr ShareSetting automatic() { return ShareSetting(Kind::kAutomatic, 0); }
    static constexpr ShareSetting fixed(int eighths) { return ShareSetting(Kind::kFixed, eighths); }

    // LARGESUM_FMA_EIGHTHS: empty or unset, "model", "timing" or one digit 0 to 8.
    static ShareSetting parse(const char* text) {
        if (text == nullptr || *text == '\0') return automatic();
        if (std::strcmp(text, "model") == 0) return ShareSetting(Kind::kModel, 0);
        if (std::strcmp(text, "timing") == 0) return ShareSetting(Kind::kTiming, 0);
        if (text[0] >= '0' && text[0] <= '8' && text[1] == '\0') return fixed(text[0] - '0');
        return ShareSetting(Kind::kUnusable, 0);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr int eighths() const { return eighths_; }  // of a kFixed setting

    // One int, for an atomic that a reader sees whole; never negative.
    constexpr int packed() const { return static_cast<int>(kind_) * 16 + eighths_; }
    static constexpr ShareSetting unpacked(int word) {
        return ShareSetting(static_cast<Kind>(word / 16), word % 16);
    }

private:
    constexpr ShareSetting(Kind kind, int eighths)
        : kind_(kind), eighths_(static_cast<uint8_t>(eighths)) {}
    Kind kind_;
    uint8_t eighths_;
};

}  // namespace lsum

#endif  // LARGESUM_SRC_KERNELS_SHARE_SETTING_H
