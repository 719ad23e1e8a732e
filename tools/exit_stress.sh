#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs one command many times while other processes keep the cores busy, and
# counts the runs that crashed or hung: faults at process exit (threads that a
# runtime released still ending while the process tears down) hide on a quiet
# machine and show under load.
# Usage: tools/exit_stress.sh [-n RUNS] [-j HOGS] [-t SECONDS] [-o OUTPUT_REGEX] -- COMMAND [ARG...]
#   -n RUNS     runs of COMMAND (default 200)
#   -j HOGS     busy processes beside it (default: the number of cores)
#   -t SECONDS  a run that takes longer is counted as hung and killed (default 30)
#   -o REGEX    a run whose standard output does not match (grep -E) is counted as wrong
#   -h          this text
# Prints one line per failed run and a closing line
# "exit-stress: R runs: N ok, C crashed, H hung, W wrong (M s)"; exits 0 when
# every run ended with status 0 in time, 1 otherwise, 2 on bad arguments.
# A run is hung only when the time limit ended it; a command that exits with
# 124 by itself is counted as crashed with that status.
set -u
usage() { sed -n '/^# Usage:/,/^# 124 by itself/s/^# \{0,1\}//p' "$0"; }
bad() {
    echo "exit-stress: $*" >&2
    usage >&2
    exit 2
}

# The options into runs, hogs, limit and want; the command stays in "$@"
# for the caller, after `shift $((OPTIND - 1))`.
parse_options() {
    runs=200 hogs=$(nproc 2>/dev/null || echo 2) limit=30 want=""
    [[ ${1:-} == --help ]] && { usage; exit 0; }
    local opt
    while getopts :n:j:t:o:h opt; do
        case $opt in
        n) runs=$OPTARG ;;
        j) hogs=$OPTARG ;;
        t) limit=$OPTARG ;;
        o) want=$OPTARG ;;
        h) usage; exit 0 ;;
        :) bad "-$OPTARG needs a value" ;;
        *) bad "unknown option -$OPTARG" ;;
        esac
    done
}

check_options() {
    local pair
    # Numbers in decimal (08 is eight), with room for runs * limit in bash's arithmetic.
    for pair in "-n:$runs" "-j:$hogs" "-t:$limit"; do
        [[ ${pair#*:} =~ ^[0-9]{1,6}$ ]] || bad "${pair%%:*}: '${pair#*:}' is not a whole number from 0 to 999999"
    done
    runs=$((10#$runs)) hogs=$((10#$hogs)) limit=$((10#$limit))
    ((runs > 0 && limit > 0)) || bad "runs and the time limit must be above 0"
    # A pattern grep cannot read would count every run as wrong.
    if [[ -n $want ]]; then
        grep -Eq -- "$want" </dev/null 2>/dev/null
        (($? != 2)) || bad "-o: '$want' is not an extended regular expression"
    fi
}

# Busy loops that end by themselves, even when this script is killed.
start_hogs() {
    local h
    hog_pids=()
    for ((h = 0; h < hogs; h++)); do
        timeout $((runs * limit + 60)) bash -c 'while :; do :; done' &
        hog_pids+=($!)
    done
}

# shellcheck disable=SC2317 # run by the trap
cleanup() {
    ((${#hog_pids[@]})) && kill "${hog_pids[@]}" 2>/dev/null
    rm -f "$out" "$err"
}

# Run r of the command, counted as ok, crashed, hung or wrong.
run_once() {
    local r=$1 began status took
    shift
    began=${EPOCHREALTIME/[.,]/}
    timeout -k 5 "$limit" "$@" >"$out" 2>"$err" </dev/null
    status=$?
    took=$((${EPOCHREALTIME/[.,]/} - began))
    if ((status == 124 || status == 137)) && ((took >= limit * 1000000)); then
        hung=$((hung + 1))
        echo "run $r: hung (killed after ${limit} s); last output: $(tail -n 1 "$out")"
    elif ((status != 0)); then
        crashed=$((crashed + 1))
        echo "run $r: status $status; stderr: $(tail -n 2 "$err" | tr '\n' ' ')"
    elif [[ -n $want ]] && ! grep -Eq -- "$want" "$out"; then
        wrong=$((wrong + 1))
        echo "run $r: output does not match '$want': $(head -c 200 "$out")"
    else
        ok=$((ok + 1))
    fi
}

main() {
    parse_options "$@"
    shift $((OPTIND - 1))
    [[ ${1:-} == -- ]] && shift
    (($# > 0)) || bad "no command given"
    check_options
    start_hogs
    out=$(mktemp) err=$(mktemp)
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    ok=0 crashed=0 hung=0 wrong=0
    local start=$SECONDS r
    for ((r = 1; r <= runs; r++)); do run_once "$r" "$@"; done
    echo "exit-stress: $runs runs: $ok ok, $crashed crashed, $hung hung, $wrong wrong ($((SECONDS - start)) s)"
    ((ok == runs))
}

main "$@"
