#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Slurm tests' cluster: starts it before them and stops it after them.
# Where this machine cannot run one (not root, no network namespaces, no
# Slurm), it writes the reason to DIR/unavailable, prints it and exits 77,
# which CTest reports as skipped; the tests then skip with the same reason.
# Usage: slurm_fixture.sh start|stop DIR CLUSTER_SCRIPT
set -uo pipefail
action=$1 dir=$2 tool=$3

if [[ $action == stop ]]; then
    exec bash "$tool" stop "$dir"
fi

mkdir -p "$dir" && rm -f "$dir/unavailable"
reason=""
missing=()
for program in slurmctld slurmd srun salloc sbatch munged ip nsenter unshare; do
    command -v "$program" >/dev/null || missing+=("$program")
done
probe=largesum-probe-$$
if [[ $(id -u) != 0 ]]; then
    reason="needs root: the cluster's nodes are network namespaces and its daemons run as root"
elif ((${#missing[@]})); then
    reason="missing ${missing[*]} (Debian: slurmctld slurmd slurm-client munge iproute2)"
elif ! ip netns add "$probe" 2>/dev/null; then
    reason="this machine does not let root make network namespaces (ip netns add)"
elif ! ip netns del "$probe" || ! unshare --mount --uts --propagation private true 2>/dev/null; then
    reason="this machine does not let root make mount and UTS namespaces (unshare)"
fi
if [[ -n $reason ]]; then
    echo "skipped: $reason" | tee "$dir/unavailable"
    exit 77
fi
exec bash "$tool" start "$dir" 2
