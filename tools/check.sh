#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and tests every preset: GCC Release and Debug, Clang with the LLVM
# OpenMP runtime, GCC with AddressSanitizer and UndefinedBehaviorSanitizer,
# the MPI program against Open MPI and against MPICH, under mpiexec and as
# Slurm jobs on a two-node test cluster, the Windows x64 cross build in
# Release and Debug, tested under Wine, and the Linux AArch64 cross build,
# tested under QEMU.
# A test that fails gets no second run, except one labelled with the upstream
# bug that can fail it (a CTest label "upstream:<bug>"): that one runs once
# more, the first run's log stays in build/logs, and the closing line counts
# it apart as flaky. A second failure fails the check.
# Usage: tools/check.sh [PRESET...]
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
presets=("$@")
((${#presets[@]})) || presets=(release debug clang asan openmpi mpich mingw mingw-debug aarch64 offload-gcc offload-clang)
largesum_require_presets "${presets[@]}" || exit 1
if [[ " ${presets[*]} " == *" aarch64 "* ]]; then largesum_arm64_benchmark || exit 1; fi

# The failed tests of a CTest log, one a line.
failed_tests() {
    sed -n '/^The following tests FAILED:/,$p' "$1" | sed -En 's/^[[:space:]]*[0-9]+ - (.*) \([^()]*\)$/\1/p'
}

# "NAME<tab>BUG" for each test of the preset labelled upstream:BUG.
upstream_labels() {
    ctest --preset "$1" -N --show-only=json-v1 2>/dev/null | python3 -c '
import json, sys
for test in json.load(sys.stdin).get("tests", []):
    for prop in test.get("properties", []):
        if prop.get("name") == "LABELS":
            for label in prop.get("value", []):
                if label.startswith("upstream:"):
                    print(test["name"] + "\t" + label[len("upstream:"):])
'
}

passed=0 failed=0 broken=() flaky=()
mkdir -p build/logs
for preset in "${presets[@]}"; do
    echo "=== $preset"
    log=$(mktemp)
    cmake --workflow --preset "$preset" 2>&1 | tee "$log" | grep -E '^(CMake Error|.*(error|warning):|.*\*\*\*(Failed|Timeout|Exception|Not Run|Skipped)|.*tests passed)'
    status=${PIPESTATUS[0]}
    preset_failed=0 reran=0
    if summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
        read -r f n <<<"$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
        passed=$((passed + n - f)) preset_failed=$f
    fi
    if ((status != 0 && preset_failed > 0)); then
        # Each failed test that names its upstream bug runs once more; the
        # preset passes only when every failed test was such a test and
        # passed then.
        mapfile -t names < <(failed_tests "$log")
        declare -A bug_of=()
        while IFS=$'\t' read -r name bug; do bug_of[$name]=$bug; done < <(upstream_labels "$preset")
        still=0
        for name in "${names[@]}"; do
            bug=${bug_of[$name]:-}
            if [[ -z $bug ]]; then
                still=$((still + 1))
                continue
            fi
            echo "rerun once (upstream $bug): $name"
            reran=1
            pattern=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$name")
            rerun=build/logs/$preset.rerun.$(tr -c 'A-Za-z0-9_.-' '_' <<<"$name").log
            if ctest --preset "$preset" -R "^$pattern\$" >"$rerun" 2>&1; then
                flaky+=("$name, $bug")
            else
                still=$((still + 1))
                echo "failed again: $name (log: $rerun)"
            fi
        done
        unset bug_of
        failed=$((failed + still))
        ((still == 0 && ${#names[@]} == preset_failed)) && status=0
    else
        failed=$((failed + preset_failed))
    fi
    if ((status != 0)); then
        broken+=("$preset")
        grep -q 'tests passed' "$log" || tail -n 30 "$log"
    fi
    if ((status != 0 || reran)); then
        # The whole first log of a failing preset, or of one whose test ran
        # twice, stays for the cause.
        mv "$log" "build/logs/$preset.log" && echo "full log: build/logs/$preset.log"
    fi
    rm -f "$log"
done
((${#broken[@]})) && echo "failing presets: ${broken[*]}"
if ((${#flaky[@]})); then
    list=$(printf '%s; ' "${flaky[@]}")
    echo "tests: $passed passed, $failed failed, ${#flaky[@]} flaky (passed on a second run: ${list%; })"
else
    echo "tests: $passed passed, $failed failed"
fi
((${#broken[@]} == 0))
