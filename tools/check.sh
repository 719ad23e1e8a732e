#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and tests every preset: GCC Release and Debug, Clang with the LLVM
# OpenMP runtime, GCC with AddressSanitizer and UndefinedBehaviorSanitizer,
# the MPI program against Open MPI and against MPICH, under mpiexec and as
# Slurm jobs on a two-node test cluster, the Windows x64 cross build in
# Release and Debug, tested under Wine, and the Linux AArch64 cross build,
# tested under QEMU.
# Usage: tools/check.sh [PRESET...]
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
presets=("$@")
((${#presets[@]})) || presets=(release debug clang asan openmpi mpich mingw mingw-debug aarch64)
largesum_require_presets "${presets[@]}" || exit 1
if [[ " ${presets[*]} " == *" aarch64 "* ]]; then largesum_arm64_benchmark || exit 1; fi
passed=0 failed=0 broken=()
for preset in "${presets[@]}"; do
    echo "=== $preset"
    log=$(mktemp)
    cmake --workflow --preset "$preset" 2>&1 | tee "$log" | grep -E '^(CMake Error|.*(error|warning):|.*\*\*\*(Failed|Timeout|Exception|Not Run|Skipped)|.*tests passed)'
    status=${PIPESTATUS[0]}
    if summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
        read -r f n <<<"$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
        passed=$((passed + n - f)) failed=$((failed + f))
    fi
    if ((status != 0)); then
        broken+=("$preset")
        grep -q 'tests passed' "$log" || tail -n 30 "$log"
        # The whole log of a failing preset stays, for the cause.
        mkdir -p build/logs && mv "$log" "build/logs/$preset.log" && echo "full log: build/logs/$preset.log"
    fi
    rm -f "$log"
done
((${#broken[@]})) && echo "failing presets: ${broken[*]}"
echo "tests: $passed passed, $failed failed"
((${#broken[@]} == 0))
