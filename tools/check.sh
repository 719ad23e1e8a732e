#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and tests every preset: GCC Release and Debug, Clang with the LLVM
# OpenMP runtime, GCC with AddressSanitizer and UndefinedBehaviorSanitizer,
# the MPI program against Open MPI and against MPICH, under mpiexec and as
# Slurm jobs on a two-node test cluster, the Windows x64 cross build in
# Release and Debug, tested under Wine, the Linux AArch64 cross build, tested
# under QEMU, and the offload program built by GCC and by Clang.
# A test that fails gets no second run, except one labelled with the upstream
# bug that can fail it (a CTest label "upstream:<bug>") whose output matches
# that bug's signature (tests/upstream_bugs.json): that one runs once more,
# the first run's log stays in build/logs, and the closing line counts it
# apart as flaky. A second failure fails the check, and so does a preset
# that does not configure or build, counted as one failed test by its name.
# Usage: tools/check.sh [PRESET...]    (no preset: all of them)
set -uo pipefail

# The tests of a CTest log in one of its closing lists ("FAILED", "did not
# run"), one a line; with a third argument, only those of that state.
listed_tests() {
    sed -n "/^The following tests $2:/,/^\(The following\|Errors while\)/p" "$1" |
        sed -En 's/^[[:space:]]*[0-9]+ - (.*) \(([^()]*)\)$/\2\t\1/p' |
        { if (($# > 2)); then sed -n "s/^$3\t//p"; else cut -f2; fi; }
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

# Every skipped test of a preset, with the reason it said: a line
# "skipped: ...", or the line after GoogleTest's "FILE:LINE: Skipped".
say_skips() {
    local log=$1 first=$2 name why
    for name in "${skips[@]}"; do
        why=$(awk -v t="$name" '/^[0-9]+\/[0-9]+ Testing: / { inside = substr($0, index($0, ": ") + 2) == t; next }
            !inside { next }
            next_line { print; exit }
            /^skipped: / { sub(/^skipped: /, ""); print; exit }
            /: Skipped$/ { next_line = 1 }' "$first")
        echo "skipped: $name (${why:-no reason given})"
    done
}

# The counts of the preset's closing summary into passed, skipped and
# preset_failed; false where no test ran.
count_tests() {
    local log=$1 first=$2 summary f n
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1) || return 1
    read -r f n <<<"$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
    mapfile -t skips < <(listed_tests "$log" "did not run" Skipped)
    say_skips "$log" "$first"
    passed=$((passed + n - f - ${#skips[@]})) skipped=$((skipped + ${#skips[@]})) preset_failed=$f
}

# One failed test labelled with its upstream bug runs once more when its
# output shows that bug; false when it fails for good.
rerun_upstream() {
    local preset=$1 name=$2 bug=$3 first=$4 why pattern rerun
    if ! why=$(tools/largesum-tools upstream-match --table tests/upstream_bugs.json "$bug" "$name" "$first"); then
        echo "failed: $name ($why; no second run)"
        return 1
    fi
    echo "rerun once (upstream $bug, its signature matched): $name"
    reran=1
    pattern=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$name")
    rerun=build/logs/$preset.rerun.$(tr -c 'A-Za-z0-9_.-' '_' <<<"$name").log
    if ctest --preset "$preset" -R "^$pattern\$" >"$rerun" 2>&1; then
        flaky+=("$name, $bug")
        return 0
    fi
    echo "failed again: $name (log: $rerun)"
    return 1
}

# The preset's failed tests: it passes only when every one was a test of an
# upstream bug that passed on its second run.
judge_failures() {
    local preset=$1 log=$2 first=$3 name still=0 names
    mapfile -t names < <(listed_tests "$log" FAILED)
    local -A bug_of=()
    while IFS=$'\t' read -r name bug; do bug_of[$name]=$bug; done < <(upstream_labels "$preset")
    for name in "${names[@]}"; do
        if [[ -z ${bug_of[$name]:-} ]] || ! rerun_upstream "$preset" "$name" "${bug_of[$name]}" "$first"; then
            still=$((still + 1))
        fi
    done
    failed=$((failed + still))
    ((still == 0 && ${#names[@]} == preset_failed)) && status=0
}

# One preset's workflow: configure, build, test; its counts added up.
check_preset() {
    local preset=$1 started=$SECONDS log first counted=1
    echo "=== $preset"
    log=$(mktemp)
    cmake --workflow --preset "$preset" 2>&1 | tee "$log" | grep -E '^(CMake Error|.*(error|warning):|.*\*\*\*(Failed|Timeout|Exception|Not Run|Skipped)|.*tests passed)'
    status=${PIPESTATUS[0]}
    preset_failed=0 reran=0
    # CTest's log of every test's output, before another ctest call (even
    # one that only lists) writes over it.
    first=build/logs/$preset.LastTest.log
    cp "build/$preset/Testing/Temporary/LastTest.log" "$first" 2>/dev/null || : >"$first"
    if ! count_tests "$log" "$first"; then
        counted=0
        # No test ran: the preset did not configure or build.
        if ((status != 0)); then
            echo "failed: preset $preset did not configure or build"
            failed=$((failed + 1))
        fi
    fi
    if ((status != 0 && preset_failed > 0)); then
        judge_failures "$preset" "$log" "$first"
    else
        failed=$((failed + preset_failed))
        if ((status != 0 && preset_failed == 0 && counted)); then
            echo "failed: preset $preset ended with status $status though no test failed"
            failed=$((failed + 1))
        fi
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
    times+=("$preset $((SECONDS - started)) s")
}

# The closing lines: each preset's time, the failing presets, the counts.
report() {
    local line list
    echo "time: $(printf '%s, ' "${times[@]}" | sed 's/, $//'), $SECONDS s in all"
    ((${#broken[@]})) && echo "failing presets: ${broken[*]}"
    line="tests: $passed passed, $failed failed, $skipped skipped"
    if ((${#flaky[@]})); then
        list=$(printf '%s; ' "${flaky[@]}")
        line+=", ${#flaky[@]} flaky (passed on a second run: ${list%; })"
    fi
    echo "$line"
    ((${#broken[@]} == 0))
}

main() {
    case ${1:-} in
    -h | --help) sed -n '3,/^# Usage:/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "check.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    esac
    cd "$(dirname "$0")/.." || exit 1
    # shellcheck source=tools/deps.sh
    source tools/deps.sh
    local presets=("$@") preset
    ((${#presets[@]})) || presets=(release debug clang asan openmpi mpich mingw mingw-debug aarch64 offload-gcc offload-clang)
    largesum_require_presets "${presets[@]}"
    case $? in
    0) ;;
    2) exit 2 ;;
    *) exit 1 ;;
    esac
    if [[ " ${presets[*]} " == *" aarch64 "* ]]; then largesum_arm64_benchmark || exit 1; fi
    passed=0 failed=0 skipped=0 broken=() flaky=() times=() skips=()
    mkdir -p build/logs
    for preset in "${presets[@]}"; do
        check_preset "$preset"
    done
    report
}

main "$@"
