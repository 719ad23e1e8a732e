#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets builds side by side: builds each preset's console program, runs it K
# times, each run a new process as a user would start it, the builds taking
# turns run by run, and writes
# DIR/compare.md, DIR/compare.json and DIR/compare.png (tools/compare.py).
# A run that fails or prints no Time ends it with status 1, naming the run
# and showing its standard error, which stays in DIR/raw.
# Usage: tools/compare.sh [--out DIR] [--runs K] [--baseline PRESET] [PRESET...]
#   defaults: --out build/compare, --runs 10 (at least 4), presets release clang mingw, the first the baseline
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

usage() { sed -n '/^# Usage:/,/^#   defaults/s/^# \{0,1\}//p' "$0"; }
bad() { echo "compare.sh: $*" >&2; usage >&2; exit 2; }

out=build/compare runs=10 baseline="" presets=()
while (($#)); do
    case $1 in
        --out) (($# >= 2)) || bad "--out: missing value"; out=$2; shift 2 ;;
        --out=*) out=${1#--out=}; shift ;;
        --runs) (($# >= 2)) || bad "--runs: missing value"; runs=$2; shift 2 ;;
        --runs=*) runs=${1#--runs=}; shift ;;
        --baseline) (($# >= 2)) || bad "--baseline: missing value"; baseline=$2; shift 2 ;;
        --baseline=*) baseline=${1#--baseline=}; shift ;;
        -h | --help) usage; exit 0 ;;
        -*) bad "unknown option '$1'" ;;
        *) presets+=("$1"); shift ;;
    esac
done
# Fewer than 4 runs a build, and the U test cannot reach p < 0.05 (compare.py).
[[ $runs =~ ^[0-9]+$ ]] && ((10#$runs >= 4 && 10#$runs <= 1000)) ||
    bad "--runs: '$runs' is not a whole number from 4 to 1000 (with fewer runs the U test cannot reach p < 0.05)"
runs=$((10#$runs))
[[ -n $out ]] || bad "--out: empty folder name"
((${#presets[@]})) || presets=(release clang mingw)
known=$(/usr/bin/python3 -c 'import json, sys
for p in json.load(open("CMakePresets.json"))["configurePresets"]:
    if not p.get("hidden"): print(p["name"])')
seen=" "
for preset in "${presets[@]}"; do
    grep -qx -- "$preset" <<<"$known" || bad "unknown preset '$preset' (one of: $(echo $known))"
    # A preset given twice would write over its own runs.
    [[ $seen != *" $preset "* ]] || bad "preset '$preset' given twice"
    seen+="$preset "
done
[[ -z $baseline || $seen == *" $baseline "* ]] || bad "--baseline: '$baseline' is not among the presets"
mkdir -p "$out/raw" 2>/dev/null && [[ -w $out/raw ]] || bad "--out: cannot make the folder '$out'"

largesum_require_presets "${presets[@]}" || exit 1

declare -A program emulator_of context runs_of
# The emulator that runs a preset's programs, as the array `emulator` (empty
# when native).
use_emulator() { IFS=';' read -ra emulator <<<"${emulator_of[$1]}"; }
for preset in "${presets[@]}"; do
    dir=build/$preset
    echo "=== $preset: build" >&2
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --target largesum_program largesum_info; } \
        >"$out/raw/$preset.log" 2>&1; then
        echo "compare.sh: $preset does not build; see $out/raw/$preset.log" >&2
        exit 1
    fi
    emulator_of[$preset]=""
    [[ -s $dir/largesum-emulator.txt ]] && emulator_of[$preset]=$(<"$dir/largesum-emulator.txt")
    program[$preset]=$dir/largesum info=$dir/largesum_info
    [[ -f $dir/largesum.exe ]] && program[$preset]+=.exe info+=.exe
    use_emulator "$preset"
    context[$preset]=$("${emulator[@]}" "$info" | tr -d '\r' | tr -d '\n')
    runs_of[$preset]=""
done

# Round k runs every build once, in turn (A B C A B C ...): a drift of the
# host's speed over the minutes then hits every build alike instead of
# whichever ran last.
echo "=== $runs rounds of ${presets[*]}" >&2
for ((k = 1; k <= runs; ++k)); do
    for preset in "${presets[@]}"; do
        use_emulator "$preset"
        # A run that fails or prints no Time ends the comparison, with what
        # it said on standard error and its status, kept beside the raw files.
        "${emulator[@]}" "${program[$preset]}" >"$out/raw/run.out" 2>"$out/raw/run.err"
        status=$?
        text=$(tr -d '\r' <"$out/raw/run.out")
        result=$(sed -n 's/^Result: \([0-9.]*\)$/\1/p' <<<"$text")
        time=$(sed -n 's/^Time: \([0-9.]*\)$/\1/p' <<<"$text")
        if ((status != 0)) || [[ -z $time ]]; then
            kept=$out/raw/$preset.run$k.stderr
            mv "$out/raw/run.err" "$kept"
            why="exit status $status"
            [[ -n $time ]] || why+=", no Time line"
            echo "compare.sh: $preset, run $k: $why; its standard error, kept in $kept:" >&2
            tail -n 5 "$kept" >&2
            exit 1
        fi
        ((k > 1)) && runs_of[$preset]+=", "
        runs_of[$preset]+=$(printf '{"result": "%s", "time": %s}' "$result" "${time:-null}")
    done
done

rm -f "$out/raw/run.out" "$out/raw/run.err"
raws=()
for preset in "${presets[@]}"; do
    use_emulator "$preset"
    printf '{"preset": "%s", "emulator": "%s", "interleaved": true, "context": %s, "runs": [%s]}\n' \
        "$preset" "${emulator[*]}" "${context[$preset]}" "${runs_of[$preset]}" >"$out/raw/$preset.json"
    raws+=("$out/raw/$preset.json")
done
/usr/bin/python3 tools/compare.py --out "$out" ${baseline:+--baseline "$baseline"} "${raws[@]}"
