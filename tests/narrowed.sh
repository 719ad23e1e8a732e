#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs a test inside a narrower CPU set, as a batch system or a container
# gives one: the last N of the CPUs this process may use, so that a machine
# of any size meets what a smaller one, or a set away from CPU 0, would.
# Status 77 (skipped) where fewer than N CPUs are allowed.
# Usage: narrowed.sh N COMMAND...
set -uo pipefail

main() {
    local want=$1 cpus list
    shift
    mapfile -t cpus < <(allowed_cpus)
    if ((${#cpus[@]} < want)); then
        echo "skipped: ${#cpus[@]} CPU(s) allowed here, the test needs a set of $want"
        exit 77
    fi
    list=$(printf '%s,' "${cpus[@]: -want}")
    echo "in CPU set ${list%,}"
    exec taskset -c "${list%,}" "$@"
}

# The CPUs this process may use, one a line, ascending.
allowed_cpus() {
    python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")'
}

main "$@"
