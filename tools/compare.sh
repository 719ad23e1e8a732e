#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets builds side by side: builds each preset's console program, runs it K
# times with --json, each run a new process as a user would start it, the
# builds taking turns run by run, keeps each build's records in
# DIR/raw/PRESET.json and writes DIR/compare.md, DIR/compare.json and
# DIR/compare.png (largesum-tools compare). A run that fails or gives no record
# ends it with status 1, naming the run and showing its standard error, which
# stays in DIR/raw. DIR must be new, empty, or one that compare.sh made
# (it marks it with a file .largesum-compare): it refuses a folder holding
# other files, which it would overwrite.
# Usage: tools/compare.sh [--out DIR] [--runs K] [--baseline PRESET] [PRESET...]
#   defaults: --out build/compare, --runs 10 (at least 4), presets release clang mingw, the first the baseline
set -uo pipefail

usage() { sed -n '/^# Usage:/,/^#   defaults/s/^# \{0,1\}//p' "$0"; }
bad() { echo "compare.sh: $*" >&2; usage >&2; exit 2; }

parse_options() {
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
}

check_options() {
    local known seen=" " preset
    # Fewer than 4 runs a build, and the U test cannot reach p < 0.05 (largesum-tools compare).
    if ! [[ $runs =~ ^[0-9]+$ ]] || ! ((10#$runs >= 4 && 10#$runs <= 1000)); then
        bad "--runs: '$runs' is not a whole number from 4 to 1000 (with fewer runs the U test cannot reach p < 0.05)"
    fi
    runs=$((10#$runs))
    [[ -n $out ]] || bad "--out: empty folder name"
    ((${#presets[@]})) || presets=(release clang mingw)
    known=$(/usr/bin/python3 -c 'import json, sys
for p in json.load(open("CMakePresets.json"))["configurePresets"]:
    if not p.get("hidden"): print(p["name"])')
    for preset in "${presets[@]}"; do
        grep -qx -- "$preset" <<<"$known" || bad "unknown preset '$preset' (one of: ${known//$'\n'/ })"
        # A preset given twice would write over its own runs.
        [[ $seen != *" $preset "* ]] || bad "preset '$preset' given twice"
        seen+="$preset "
    done
    [[ -z $baseline || $seen == *" $baseline "* ]] || bad "--baseline: '$baseline' is not among the presets"
}

# The folder is compare.sh's own, marked so, or new or empty: the records and
# outputs it writes there would replace a user's files of the same names.
make_folder() {
    local marker=.largesum-compare
    if [[ -e $out && ! -f $out/$marker ]]; then
        [[ -d $out ]] || bad "--out: '$out' is not a folder"
        [[ -z $(ls -A -- "$out" 2>/dev/null) ]] ||
            bad "--out: '$out' holds files that compare.sh did not write (no $marker in it); name a new or empty folder"
    fi
    if ! mkdir -p "$out/raw" 2>/dev/null || ! [[ -w $out/raw ]] ||
        ! echo "a comparison's folder, made by tools/compare.sh" >"$out/$marker"; then
        bad "--out: cannot make the folder '$out'"
    fi
}

# Each preset's console program, and the emulator that runs it (empty when native).
build_programs() {
    local preset dir
    for preset in "${presets[@]}"; do
        dir=build/$preset
        echo "=== $preset: build" >&2
        if ! { cmake --preset "$preset" && cmake --build --preset "$preset" --target largesum_program; } \
            >"$out/raw/$preset.log" 2>&1; then
            echo "compare.sh: $preset does not build; see $out/raw/$preset.log" >&2
            exit 1
        fi
        emulator_of[$preset]=""
        [[ -s $dir/largesum-emulator.txt ]] && emulator_of[$preset]=$(<"$dir/largesum-emulator.txt")
        program[$preset]=$dir/largesum
        [[ -f $dir/largesum.exe ]] && program[$preset]+=.exe
        # Records of an earlier comparison in this folder are not this one's.
        rm -f "$out/raw/$preset.json"
    done
}

# One run of a preset's program in round k. A run that fails or gives no
# record ends the comparison, with what it said on standard error and its
# status, kept beside the records.
run_once() {
    local preset=$1 k=$2 status kept emulator
    IFS=';' read -ra emulator <<<"${emulator_of[$preset]}"
    "${emulator[@]}" "${program[$preset]}" --json >"$out/raw/run.out" 2>"$out/raw/run.err"
    status=$?
    if ((status != 0)) || ! tools/largesum-tools records append "$out/raw/$preset.json" \
        --emulator "${emulator[*]}" --round "$k" <"$out/raw/run.out" 2>>"$out/raw/run.err"; then
        kept=$out/raw/$preset.run$k.stderr
        mv "$out/raw/run.err" "$kept"
        echo "compare.sh: $preset, run $k: exit status $status or no record; its standard error, kept in $kept:" >&2
        tail -n 5 "$kept" >&2
        exit 1
    fi
}

main() {
    cd "$(dirname "$0")/.." || exit 1
    # shellcheck source=tools/deps.sh
    source tools/deps.sh
    parse_options "$@"
    check_options
    make_folder
    largesum_require_presets "${presets[@]}" || exit 1
    declare -gA program emulator_of
    build_programs
    # Round k runs every build once, in turn (A B C A B C ...): a drift of the
    # host's speed over the minutes then hits every build alike instead of
    # whichever ran last.
    echo "=== $runs rounds of ${presets[*]}" >&2
    local k preset raws=()
    for ((k = 1; k <= runs; ++k)); do
        for preset in "${presets[@]}"; do run_once "$preset" "$k"; done
    done
    rm -f "$out/raw/run.out" "$out/raw/run.err"
    for preset in "${presets[@]}"; do raws+=("$out/raw/$preset.json"); done
    tools/largesum-tools compare --out "$out" --force ${baseline:+--baseline "$baseline"} "${raws[@]}"
}

main "$@"
