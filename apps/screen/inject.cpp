// SPDX-License-Identifier: BSD-3-Clause
// The test build's faults (inject.h): the range's steps run in two parts by
// the kernel, with the flip between them, so that the kernels themselves
// stay as shipped.
#include "inject.h"

#include <sched.h>

#include <atomic>
#include <cstring>

namespace lsum::screen {

namespace {

Injection injection;
std::atomic<bool> armed{false};
thread_local StepsFn inner = nullptr;

double flip(double x, int bit) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    b ^= uint64_t{1} << bit;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The kernel's steps with the flip at step where % steps: in a lane's
// accumulator before that step, or in one of its eight terms.
void flipping_steps(double lanes[4], int64_t first, int64_t steps) {
    if (steps == 0) return inner(lanes, first, steps);
    const int64_t s = static_cast<int64_t>(injection.where % static_cast<uint64_t>(steps));
    const int index = static_cast<int>((injection.where / static_cast<uint64_t>(steps)) % 8);
    inner(lanes, first, s);
    const int64_t i = first + 8 * s;
    if (injection.site == Site::kAccumulator) {
        lanes[index % 4] = flip(lanes[index % 4], injection.bit);
        return inner(lanes, i, steps - s);
    }
    for (int j = 0; j < 8; ++j) {
        double t = term(i + j);
        if (j == index && injection.site == Site::kTerm) t = flip(t, injection.bit);
        if (j == index && injection.site == Site::kIndex) {
            const double x = flip(static_cast<double>(i + j), injection.bit);
            t = 1.0 / (x * x);
        }
        lanes[j % 4] += t;
    }
    inner(lanes, i + 8, steps - s - 1);
}

}  // namespace

void set_injection(const Injection& i) {
    armed.store(false);
    injection = i;
    armed.store(i.cpu >= 0);
}

double injected_sum(StepsFn steps, int64_t first, int64_t count) {
    if (!armed.load() || sched_getcpu() != injection.cpu ||
        (injection.steps != nullptr && injection.steps != steps))
        return block_sum(steps, first, count);
    if (injection.site == Site::kSum) return flip(block_sum(steps, first, count), injection.bit);
    inner = steps;
    return block_sum(flipping_steps, first, count);
}

}  // namespace lsum::screen
