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
#   -o REGEX    a run whose standard output does not match is counted as wrong
# Prints one line per failed run and a closing line
# "exit-stress: R runs: N ok, C crashed, H hung, W wrong (M s)"; exits 0 when
# every run ended with status 0 in time, 1 otherwise, 2 on bad arguments.
set -u
runs=200 hogs=$(nproc 2>/dev/null || echo 2) limit=30 want=""
usage() {
    sed -n 's/^# \{0,1\}//; 7,13p' "$0" >&2
    exit 2
}
while getopts n:j:t:o: opt; do
    case $opt in
    n) runs=$OPTARG ;;
    j) hogs=$OPTARG ;;
    t) limit=$OPTARG ;;
    o) want=$OPTARG ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
(($# > 0)) || usage
for n in "$runs" "$hogs" "$limit"; do
    [[ $n =~ ^[0-9]+$ ]] || { echo "exit-stress: not a whole number: '$n'" >&2; exit 2; }
done
((runs > 0 && limit > 0)) || { echo "exit-stress: runs and the time limit must be above 0" >&2; exit 2; }

# Busy loops that end by themselves, even when this script is killed.
hog_pids=()
for ((h = 0; h < hogs; h++)); do
    timeout $((runs * limit + 60)) bash -c 'while :; do :; done' &
    hog_pids+=($!)
done
out=$(mktemp) err=$(mktemp)
cleanup() {
    ((${#hog_pids[@]})) && kill "${hog_pids[@]}" 2>/dev/null
    rm -f "$out" "$err"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ok=0 crashed=0 hung=0 wrong=0 start=$SECONDS
for ((r = 1; r <= runs; r++)); do
    timeout -k 5 "$limit" "$@" >"$out" 2>"$err" </dev/null
    status=$?
    if ((status == 124 || status == 137)); then
        hung=$((hung + 1))
        echo "run $r: hung (killed after ${limit} s); last output: $(tail -n 1 "$out")"
    elif ((status != 0)); then
        crashed=$((crashed + 1))
        echo "run $r: status $status; stderr: $(tail -n 2 "$err" | tr '\n' ' ')"
    elif [[ -n $want ]] && ! grep -Eq "$want" "$out"; then
        wrong=$((wrong + 1))
        echo "run $r: output does not match '$want': $(head -c 200 "$out")"
    else
        ok=$((ok + 1))
    fi
done
echo "exit-stress: $runs runs: $ok ok, $crashed crashed, $hung hung, $wrong wrong ($((SECONDS - start)) s)"
((ok == runs))
