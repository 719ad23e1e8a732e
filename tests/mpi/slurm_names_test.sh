#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The survey acts on one node at a time, as Slurm's controller names it, on
# a two-node test cluster of its own, with crafted survey files (no runs):
# - a survey naming ALL (nodes ok1-ok9 and ALL, ALL 20% slow) is refused
#   with the file and the node (status 2), and sinfo shows neither node
#   drained, where scontrol update NodeName=ALL drains both;
# - a NodeSet's name, a node Slurm does not know, and a node outside the
#   survey's job list are refused (2) before any drain; survey run records
#   the job's node list;
# - check --drain refuses SLURMD_NODENAME=ALL, a host list, a NodeSet and
#   the other node's name (2, nothing drained), and takes its own node under
#   srun and as slurmd's HealthCheckProgram;
# - a node whose problem is 200 KB of text is drained with a reason of one
#   bounded line;
# - where a drain fails (an unprivileged user), the next is still tried, and
#   the status is 1.
# Usage: slurm_names_test.sh CLUSTER_SCRIPT TOOLS WORK_DIR  (TOOLS: tools/largesum-tools)
set -uo pipefail
tool=$1 tools=$2 work=$3
survey=(/usr/bin/python3 "$tools" survey)
template=$(cd "$(dirname "${BASH_SOURCE[0]}")/../data" && pwd)/record.json
dir=$work/cluster
# shellcheck source=tests/mpi/slurm_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/slurm_common.sh"
rm -rf "${work:?}"/*.json "$work"/*.txt
trap 'bash "$tool" stop "$dir" >/dev/null 2>&1' EXIT
bash "$tool" start "$dir" 2 >/dev/null || { echo "FAIL: the cluster did not start"; exit 1; }
first=$(bash "$tool" info "$dir" | sed -n 's/^NODE1=\([^ ]*\) .*/\1/p')
second=$(bash "$tool" info "$dir" | sed -n 's/^NODE2=\([^ ]*\) .*/\1/p')
in_cluster() { bash "$tool" run "$dir" "$@"; }

# A survey file: OUT JOB_NODES (comma-separated, or - for an older file
# without them) NODE=KIND... (ok, slow: 20% slower, missing, long: missing
# with a 200 KB problem, wrong: a one-CPU sum a bit off).
craft() {
    /usr/bin/python3 - "$template" "$@" <<'PY'
import copy, json, sys
template, out, held = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
one = float.fromhex("0x1.a513d881ef169p+0")  # the order's sum of 10^4 terms on one thread
def run_set(node, seconds, sum_):
    records = []
    for i in range(7):
        r = copy.deepcopy(template)
        r["machine"]["host"] = r["placement"]["host"] = node
        r["threads"], r["terms"], r["seconds"], r["sum"] = 1, 10_000, seconds * (1 + i / 1000), sum_
        records.append(r)
    return {"threads": 1, "status": 0, "reason": None, "records": records}
nodes = {}
for spec in sys.argv[4:]:
    node, kind = spec.split("=")
    if kind in ("missing", "long"):
        problem = "no output from the node\n" * (9000 if kind == "long" else 1)
        nodes[node] = {"runs": {}, "problem": problem}
        continue
    seconds = 0.012 if kind == "slow" else 0.01
    wrong = one + 2**-52 if kind == "wrong" else one
    nodes[node] = {"runs": {"all": run_set(node, seconds, one), "one": run_set(node, 2 * seconds, wrong)},
                   "problem": None}
survey = {"format": "largesum-survey/1", "job": "41", "time_utc": "2026-12-19T00:00:00Z",
          "program": "/usr/bin/largesum", "terms": 10_000, "repeat": 7, "threads": "1",
          "timeout_s": 60, "nodes": nodes}
if held != "-":
    survey["job_nodes"] = held.split(",")
json.dump(survey, open(out, "w"))
PY
}
# Neither node drained, or say what sinfo shows (and resume them, so that
# the next case starts as this one did).
none_drained() {  # CASE
    local states
    states=$(in_cluster sinfo -h -N -o '%N=%T' | sort | tr '\n' ' ')
    [[ $states == "$first="*" $second="* && $states != *drain* ]] && return
    fail "$1: sinfo shows $states"
    in_cluster scontrol update NodeName="$first,$second" State=RESUME 2>/dev/null
}
# An analysis refused before any drain: status 2, one line saying PATTERN,
# and no report that names drains which never happened.
refused() {  # CASE PATTERN FILE [OPTION...]
    rm -f "$work/refused-report.json"
    in_cluster "${survey[@]}" analyze "${@:3}" --drain --json "$work/refused-report.json" \
        >"$work/out.txt" 2>"$work/err.txt"
    local status=$?
    ((status == 2)) && [[ $(wc -l <"$work/err.txt") == 1 ]] && grep -q -- "$2" "$work/err.txt" &&
        ! grep -q ": drained$" "$work/out.txt" && [[ ! -e $work/refused-report.json ]] ||
        fail "$1: status $status, stderr $(cat "$work/err.txt"), stdout $(tail -n 3 "$work/out.txt")"
    none_drained "$1"
}

# ALL, and the node sets Slurm takes for more than one node. The survey's
# ok1-ok9 are no nodes of this cluster: the name is refused before any is
# looked up.
nodes=()
for i in $(seq 9); do nodes+=("ok$i=ok"); done
craft "$work/all.json" - "${nodes[@]}" ALL=slow
refused "a survey naming ALL" "$work/all.json: node 'ALL' is not one node's name" "$work/all.json"
refused "a survey naming ALL, with a budget of 100%" "node 'ALL'" "$work/all.json" --max-drain 100%
# The controller's NodeSet: a plain word, which scontrol show hostnames
# leaves as it is, and scontrol update takes for both nodes.
echo "NodeSet=pair Nodes=$first,$second" >>"$dir/slurm.conf"
in_cluster scontrol reconfigure || fail "scontrol reconfigure with a NodeSet failed"
craft "$work/pair.json" - "$first=ok" pair=missing
refused "a survey naming a NodeSet" "pair: Slurm's controller does not confirm it as one node" "$work/pair.json"
craft "$work/ghost.json" - "$first=ok" ghost=missing
refused "a node Slurm does not know" "ghost: .*Node ghost not found" "$work/ghost.json"
craft "$work/outside.json" "$first" "$first=ok" "$second=missing"
refused "a node outside its job" "node $second is not among the nodes of its job '41'" "$work/outside.json"

# survey run records its job's nodes as Slurm expanded them (a program that
# fails at once: only the file is looked at), and analyze holds the file to
# them.
in_cluster salloc -N 2 --immediate=60 "${survey[@]}" run --program /bin/false --repeat 1 --timeout 5 \
    --terms 1000 --screen none --out "$work/run.json" >"$work/out.txt" 2>&1 || fail "survey run: $(cat "$work/out.txt")"
/usr/bin/python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(0 if s["job_nodes"] == sys.argv[2:] and s["job"].isdigit() else 1)' "$work/run.json" "$first" "$second" ||
    fail "survey run recorded the job $(grep -o '"job[^]]*' "$work/run.json" | head -c 200)"
/usr/bin/python3 -c 'import json, sys
s = json.load(open(sys.argv[1])); s["job_nodes"].remove(sys.argv[2]); json.dump(s, open(sys.argv[1], "w"))' \
    "$work/run.json" "$second"
refused "a survey run's node taken out of its job" "node $second is not among the nodes of its job" "$work/run.json"

# The health check's own node: one node's name, and this host's.
printf '{"format": "largesum-survey-report/1", "terms": 10000, "groups": {}}\n' >"$work/report.json"
for name in ALL all "$first,$second" "$first $second" "lsnode[1-2]" pair "$second"; do
    in_cluster env SLURMD_NODENAME="$name" "${survey[@]}" check --reference "$work/report.json" \
        --program /bin/false --drain >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    ((status == 2)) && grep -qE "not one node's name|does not confirm it as one node|not this host's node" \
        "$work/err.txt" || fail "check as '$name' on $first: status $status: $(cat "$work/err.txt")"
    none_drained "check as '$name'"
done
# Under srun on node 2 the check takes its node: it goes on to run the
# program (which fails by itself here, 2, and drains nothing).
in_cluster srun -N 1 -w "$second" --immediate=60 "${survey[@]}" check --reference "$work/report.json" \
    --program /bin/false --drain >"$work/out.txt" 2>"$work/err.txt"
status=$?
((status == 2)) && grep -q "/bin/false --terms 1000 --json failed" "$work/err.txt" ||
    fail "check on its own node: status $status: $(cat "$work/err.txt")"

# A long problem: the node is drained, with one line of a bounded reason.
craft "$work/long.json" "$first,$second" "$first=ok" "$second=long"
in_cluster "${survey[@]}" analyze "$work/long.json" --drain >"$work/out.txt" 2>"$work/err.txt"
status=$?
((status == 3)) && grep -q "^$second: drained$" "$work/out.txt" ||
    fail "a long problem: status $status: $(cat "$work/err.txt") $(tail -n 2 "$work/out.txt")"
reason=$(in_cluster scontrol -o show node "$second" | sed -n 's/.* Reason=\(.*\) \[[^]]*\]$/\1/p')
[[ $reason == "largesum: no output from the node no output from the node "* ]] && ((${#reason} <= 300)) ||
    fail "a long problem's reason (${#reason} characters): ${reason:0:400}"
in_cluster scontrol update NodeName="$second" State=RESUME

# A drain that fails does not stop the next: as nobody, whom Slurm denies
# both, each is tried and said, and the status is 1.
craft "$work/two.json" "$first,$second" "$first=missing" "$second=wrong"
in_cluster setpriv --reuid=nobody --regid=nogroup --clear-groups "${survey[@]}" analyze "$work/two.json" \
    --drain --max-drain 2 >"$work/out.txt" 2>"$work/err.txt"
status=$?
tried=$(grep -c -E "^($first|$second): scontrol ended with status [1-9]" "$work/out.txt")
((status == 1 && tried == 2)) ||
    fail "drains denied: status $status, $tried tried: $(tail -n 3 "$work/out.txt") $(cat "$work/err.txt")"
none_drained "drains denied"

# As slurmd's HealthCheckProgram, whose environment holds SLURMD_NODENAME
# and little else, each node's check takes its own node (and goes on to the
# program, which fails here: nothing is drained).
cat >"$work/health.sh" <<EOF
#!/bin/sh
SLURM_CONF=$dir/slurm.conf /usr/bin/python3 $tools survey check --reference $work/report.json \\
    --program /bin/false --drain >$work/health-\$SLURMD_NODENAME.tmp 2>&1
mv $work/health-\$SLURMD_NODENAME.tmp $work/health-\$SLURMD_NODENAME.txt
EOF
chmod +x "$work/health.sh"
printf 'HealthCheckProgram=%s\nHealthCheckInterval=2\n' "$work/health.sh" >>"$dir/slurm.conf"
in_cluster scontrol reconfigure || fail "scontrol reconfigure with a HealthCheckProgram failed"
for _ in $(seq 150); do
    [[ -e $work/health-$first.txt && -e $work/health-$second.txt ]] && break
    sleep 0.2
done
for node in "$first" "$second"; do
    grep -q "/bin/false --terms 1000 --json failed" "$work/health-$node.txt" 2>/dev/null ||
        fail "the health check on $node: $(cat "$work/health-$node.txt" 2>&1)"
done
none_drained "the health checks"

trap - EXIT
bash "$tool" stop "$dir" || fail "the cluster did not stop cleanly"
((failures > 0)) && exit 1
echo "node names under Slurm: all checks passed"
