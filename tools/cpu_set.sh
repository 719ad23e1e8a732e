# shellcheck shell=bash
# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the scripts that hand out CPUs (tools/slurm_cluster.sh,
# tests/narrowed.sh): the CPU set this process may use, read one way.

# The CPUs this process may use (its affinity, which a cgroup's cpuset also
# narrows), one a line, ascending.
allowed_cpus() {
    tr ',' '\n' < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status) |
        while IFS=- read -r first last; do
            [[ -n $first ]] || continue
            seq "$first" "${last:-$first}"
        done
}

# CPU numbers, one a line, as ranges: 0-3,8,10-15.
cpu_ranges() {
    awk 'NR == 1 || $1 != last + 1 { if (NR > 1) out = out (start == last ? start : start "-" last) ","; start = $1 }
        { last = $1 }
        END { if (NR) out = out (start == last ? start : start "-" last); print out }'
}
