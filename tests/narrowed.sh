#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs a test inside a narrower CPU set, as a batch system or a container
# gives one: the last N of the CPUs this process may use, so that a machine
# of any size meets what a smaller one, or a set away from CPU 0, would.
# Status 77 (skipped) where fewer than N CPUs are allowed.
# Usage: narrowed.sh N COMMAND...
set -uo pipefail
# shellcheck source=tools/cpu_set.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tools/cpu_set.sh"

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

main "$@"
