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
    # A start that was skipped or refused made no cluster to stop.
    [[ -f $dir/.largesum-cluster ]] || exit 0
    exec bash "$tool" stop "$dir"
fi

# The cluster script takes only an empty folder or one that held a cluster:
# the reason of an earlier skip goes before it looks.
mkdir -p "$dir" && rm -f "$dir/unavailable"
if ! reason=$(bash "$tool" check "$dir"); then
    [[ -n $reason ]] || exit 1  # the check itself failed: not a reason to skip
    echo "skipped: $reason" | tee "$dir/unavailable"
    exit 77
fi
exec bash "$tool" start "$dir" 2
