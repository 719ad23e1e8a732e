#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# How fast each CPU works in the screen against what the same kernel reaches
# on the same CPUs at once as independent one-thread processes: the machine's
# own limit with every CPU busy (vCPUs that share cores reach less each).
# Usage: tools/screen_speed.sh BUILD_DIR KERNEL [SECONDS]
#   Prints the median of the CPUs' rates both ways, in terms per second.
set -euo pipefail
# shellcheck source=tools/cpu_set.sh
source "$(dirname "${BASH_SOURCE[0]}")/cpu_set.sh"

usage() {
    sed -n '6,7s/^# \{0,1\}//p' "$0"
}

# The median of numbers, one a line.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Each CPU's rate in the screen for the kernel at its automatic share (or
# the division kernel): its terms over the seconds it spent on them.
screen_rates() {
    local prom=$work/screen.prom
    "$build/largesum_screen" --kernel "$kernel" --seconds "$seconds" --prom "$prom" >"$work/screen.txt"
    awk -v k="$kernel" -v share="$share" '
        match($0, /cpu="[0-9]+",kernel="[a-z0-9_]+",share="[^"]+"/) {
            split(substr($0, RSTART, RLENGTH), f, "\""); if (f[4] != k || f[6] != share) next
            if ($0 ~ /^largesum_screen_terms/) terms[f[2]] = $NF
            if ($0 ~ /^largesum_screen_seconds/) secs[f[2]] = $NF
        }
        END { for (c in terms) if (secs[c] > 0) print terms[c] / secs[c] }' "$prom"
}

# The same kernel in one process per CPU, all at once, each pinned to its
# CPU: the median of three runs of each, as the screen's rate is every
# round's, not its fastest.
process_rates() {
    local cpu terms=200000000
    for cpu in "${cpus[@]}"; do
        taskset -c "$cpu" "$build/largesum" --kernel "$kernel" --terms "$terms" --repeat 3 \
            >"$work/process.$cpu" &
    done
    wait
    for cpu in "${cpus[@]}"; do
        sed -n 's/^Time: //p' "$work/process.$cpu" | median | awk -v t="$terms" '{ print t / $1 }'
    done
}

# The share that the screen's automatic variant of the kernel runs.
automatic_share() {
    "$build/largesum_screen" --kernel "$kernel" --cpus "${cpus[0]}" --seconds 0.01 |
        sed -n 's/^kernels: .*'"$kernel"' \([0-9]\/8\) (automatic).*/\1/p'
}

main() {
    case ${1:-} in -h | --help) usage; return 0 ;; esac
    (($# >= 2)) || { usage >&2; return 2; }
    build=$1 kernel=$2 seconds=${3:-20}
    mapfile -t cpus < <(allowed_cpus)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    share=$(automatic_share)
    share=${share:--}
    local in_screen alone
    in_screen=$(screen_rates | median)
    alone=$(process_rates | median)
    awk -v k="$kernel" -v s="$share" -v n="${#cpus[@]}" -v a="$in_screen" -v b="$alone" 'BEGIN {
        printf "%s (share %s), %d CPUs: %.4g terms/s per CPU in the screen, %.4g in one process per CPU: %.3f\n",
            k, s, n, a, b, a / b }'
}

main "$@"
