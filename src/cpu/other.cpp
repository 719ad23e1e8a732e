// SPDX-License-Identifier: BSD-3-Clause
// Architectures without vector kernels: the portable kernel alone runs.
#include "cpu.h"

namespace lsum {

uint32_t cpu_features() { return 0; }

// Linux's model name where it gives one; no numbers.
const CpuIdentity& cpu_identity() {
    static const CpuIdentity id = [] {
        CpuIdentity i;
        const std::string brand = cpuinfo("model name");
        if (!brand.empty()) i.brand = brand;
        return i;
    }();
    return id;
}

}  // namespace lsum
