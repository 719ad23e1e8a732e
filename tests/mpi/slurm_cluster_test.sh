#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The test cluster tool touches only what it made: folders it did not make
# are refused with their files intact, a running cluster is not started over,
# stop/run/info create nothing, and an interrupted start leaves nothing
# running. Where this machine cannot run a cluster, the parts that need one
# are skipped with the reason (status 77 when nothing else ran).
# Usage: slurm_cluster_test.sh CLUSTER_SCRIPT
set -u
tool=$1
top=$(mktemp -d /tmp/largesum-cluster-test.XXXXXX)
# munged's socket must be reachable by all.
chmod 755 "$top"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() {
    for d in "$top"/*; do [[ -f $d/.largesum-cluster ]] && bash "$tool" stop "$d" >/dev/null 2>&1; done
    rm -rf "$top"
}
trap cleanup EXIT
namespaces_of() { ip netns list 2>/dev/null | grep -c "largesum-$(printf %s "$1" | sha1sum | cut -c1-6)-"; }

# Each case: what the command must answer (status 1, one line naming the
# cause) and leave behind.
expect_refusal() {  # name pattern command...
    local name=$1 pattern=$2 out
    shift 2
    out=$("$@" 2>&1 >/dev/null)
    local rc=$?
    [[ $rc == 1 ]] || fail "$name: status $rc, want 1"
    [[ $(wc -l <<<"$out") == 1 && $out =~ $pattern ]] || fail "$name: message '$out' does not match '$pattern'"
}

# A user's folder keeps its files, and no namespace is made for it.
mkdir -p "$top/user/log" && echo results >"$top/user/log/experiment.log"
expect_refusal "start on a user's folder" "not a test cluster's" bash "$tool" start "$top/user" 1
[[ $(cat "$top/user/log/experiment.log" 2>/dev/null) == results ]] || fail "start destroyed a user's file"
[[ ! -e $top/user/.largesum-cluster && ! -e $top/user/munge ]] || fail "start wrote into a user's folder"
((0 == $(namespaces_of "$top/user"))) || fail "start made namespaces for a refused folder"
# A path that Slurm's configuration cannot hold is refused before anything starts.
mkdir -p "$top/with space"
expect_refusal "start on a path with a space" "cannot use" bash "$tool" start "$top/with space" 1
((0 == $(namespaces_of "$top/with space"))) || fail "start made namespaces for a path it cannot use"
# Folders without a cluster: nothing is created, status 1.
for action in stop info "run true"; do
    read -r -a words <<<"$action"
    expect_refusal "$action on a missing folder" "no cluster in" bash "$tool" "${words[0]}" "$top/missing" "${words[@]:1}"
    [[ ! -e $top/missing ]] || fail "$action created the folder it was given"
done
mkdir -p "$top/empty"
expect_refusal "stop on a folder that never held a cluster" "no cluster in" bash "$tool" stop "$top/empty"
bash "$tool" check "$top/missing2" >/dev/null
[[ ! -e $top/missing2 ]] || fail "check created the folder it was given"
mkdir -m 700 "$top/closed"
expect_refusal "start below a folder closed to others" "open to all" bash "$tool" start "$top/closed/c" 1
[[ ! -e $top/closed/c ]] || fail "a refused start made its folder"

if ! reason=$(bash "$tool" check "$top/c"); then
    echo "skipped the parts that start a cluster: $reason"
    if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
    exit 77
fi

# A running cluster is not started over, and keeps running.
bash "$tool" start "$top/c" 1 >/dev/null || fail "the cluster did not start"
expect_refusal "start on a running cluster" "running" bash "$tool" start "$top/c" 1
bash "$tool" run "$top/c" sinfo -h -o %t | grep -qx idle || fail "the running cluster was disturbed"
bash "$tool" stop "$top/c" || fail "stop failed"
expect_refusal "info on a stopped cluster" "not running" bash "$tool" info "$top/c"
bash "$tool" stop "$top/c" || fail "a second stop failed"

# Right after start, each end of the link is running as a dump of its
# node's links shows it: UCX lists only a running device, and a job started at
# once must find the link on both nodes. A dump, because reading a device by
# name would apply a pending change and hide the fault.
bash "$tool" start "$top/l" 2 >/dev/null || fail "the two-node cluster did not start"
id=$(printf %s "$top/l" | sha1sum | cut -c1-6)
for n in 1 2; do
    line=$(ip -n "largesum-$id-node$n" -o link show 2>/dev/null | grep -E "^[0-9]+: ls$id[@:]")
    [[ $line =~ \<[^\>]*LOWER_UP[^\>]*\>.*\ state\ UP\  ]] ||
        fail "node $n's end of the link is not running right after start: ${line:-no such device}"
done
bash "$tool" stop "$top/l" >/dev/null

# A start interrupted while its nodes come up leaves no namespace or process.
bash "$tool" start "$top/i" 2 >/dev/null 2>&1 &
starter=$!
id=$(printf %s "$top/i" | sha1sum | cut -c1-6)
for _ in $(seq 500); do
    [[ -e /run/netns/largesum-$id-node2 ]] && break
    sleep 0.01
done
kill -TERM "$starter"
wait "$starter"
sleep 0.3
((0 == $(namespaces_of "$top/i"))) || fail "an interrupted start left namespaces: $(ip netns list | grep "$id")"
! pgrep -f -- "$top/i" >/dev/null || fail "an interrupted start left processes: $(pgrep -a -f -- "$top/i")"
# Its folder is still the cluster's: a new start takes it.
bash "$tool" start "$top/i" 1 >/dev/null || fail "a start after an interrupted one failed"
bash "$tool" stop "$top/i" >/dev/null

if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
echo "slurm_cluster: all checks passed"
