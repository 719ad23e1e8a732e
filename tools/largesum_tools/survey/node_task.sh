#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# What one survey task runs on its node: the program on all its CPUs, then
# on one, each run set between two marker lines, so that the survey knows
# which runs came from where even when the program writes nothing. srun cuts
# a task's lines at 1024 bytes, and a record is longer: the records travel
# as base64 in shorter lines.
# Usage: node_task.sh PROGRAM THREADS|all REPEAT TERMS LIMIT [KERNEL [SCREEN SECONDS]]
#   A KERNEL runs as such (its share from LARGESUM_FMA_EIGHTHS), or nothing where the CPU
#   lacks it; a SCREEN runs SECONDS after.
set -u

run_set() {
    local kind=$1 threads=$2 start status
    printf '{"survey_run": "%s", "node": "%s", "threads": %d}\n' "$kind" "$node" "$threads"
    start=$SECONDS
    timeout --kill-after=5 "$limit" "$program" --threads "$threads" --repeat "$repeat" \
        --terms "$terms" "${work[@]}" --json | base64 -w 800
    status=${PIPESTATUS[0]}
    printf '{"survey_end": "%s", "node": "%s", "status": %d, "seconds": %d}\n' \
        "$kind" "$node" "$status" $((SECONDS - start))
}

# The per-CPU screen over every CPU the task was given, its report as base64
# between two marker lines, as the records travel.
screen_set() {
    local status
    printf '{"survey_screen": "%s"}\n' "$node"
    timeout --kill-after=5 "$limit" "$screen" --seconds "$screen_seconds" | base64 -w 800
    status=${PIPESTATUS[0]}
    printf '{"survey_screen_end": "%s", "status": %d}\n' "$node" "$status"
}

# The program asked for the survey's kernel in one short run: a CPU that
# lacks it (status 2) says what the program said and runs nothing, where
# another kernel would be unlike work.
kernel_refused() {
    local said status
    said=$(timeout --kill-after=5 "$limit" "$program" --kernel "$kernel" --terms 1000 \
        --threads 1 --json 2>&1 >/dev/null)
    status=$?
    ((status == 2)) || return 1
    printf '{"survey_refused": "%s"}\n' "$node"
    printf '%s' "$said" | head -c 400 | base64 -w 800
    printf '{"survey_refused_end": "%s"}\n' "$node"
}

main() {
    case ${1:-} in -h | --help) sed -n '8,10s/^# \{0,1\}//p' "$0"; return 0 ;; esac
    program=$1 threads=$2 repeat=$3 terms=$4 limit=$5
    node=${SLURMD_NODENAME:-$(hostname)}
    work=() kernel=${6:-}
    [[ -n $kernel ]] && work=(--kernel "$kernel")
    [[ $threads == all ]] && threads=$(nproc)
    # Each thread on a core of its own, unless the caller placed them otherwise.
    export OMP_PROC_BIND=${OMP_PROC_BIND:-close} OMP_PLACES=${OMP_PLACES:-cores}
    [[ -n $kernel ]] && kernel_refused && return 0
    run_set all "$threads"
    run_set one 1
    screen=${7:-} screen_seconds=${8:-10}
    [[ -z $screen ]] || screen_set
}

main "$@"
