#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The node survey under Slurm, on the test cluster: salloc, then one srun step
# with one task per node. Every node answers with its runs and the analysis
# finds no wrong sum and no missing node; then, with a program that fails on
# the second node, the first still gives its runs and the second is missing
# with the reason; and the health check drains a node that it finds slow. No
# verdict on speed from the runs themselves: both nodes share this machine's
# cores.
# Usage: slurm_survey_test.sh CLUSTER_DIR CLUSTER_SCRIPT SURVEY PROGRAM WORK_DIR
set -uo pipefail
dir=$1 tool=$2 survey=$3 program=$4 work=$5
if [[ -f $dir/unavailable ]]; then
    echo "skipped: $(cat "$dir/unavailable")"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
second=$(bash "$tool" info "$dir" | sed -n 's/^NODE2=\([^ ]*\) .*/\1/p')
[[ -n $second ]] || { echo "FAIL: the cluster names no second node"; exit 1; }

# Checks a survey file: NODE=WANT pairs, WANT "ok" (3 runs of each kind, no
# problem) or "missing:TEXT" (a problem that holds TEXT).
check() {
    local file=$1
    shift
    /usr/bin/python3 - "$file" "$@" <<'PY'
import json, sys
survey = json.load(open(sys.argv[1]))
nodes = survey["nodes"]
bad = []
if len(nodes) != len(sys.argv) - 2:
    bad.append(f"{len(nodes)} nodes in the survey")
for pair in sys.argv[2:]:
    name, want = pair.split("=", 1)
    entry = nodes.get(name)
    if entry is None:
        bad.append(f"{name}: not in the survey")
    elif want == "ok":
        counts = [len(entry["runs"].get(k, {}).get("records", [])) for k in ("all", "one")]
        if counts != [3, 3] or entry["problem"] is not None:
            bad.append(f"{name}: runs {counts}, problem {entry['problem']!r}")
    elif not entry["problem"] or want.split(":", 1)[1] not in entry["problem"]:
        bad.append(f"{name}: problem {entry['problem']!r}, want one that says {want.split(':', 1)[1]!r}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
}

run_survey() {
    bash "$tool" run "$dir" salloc -N 2 --exclusive --immediate=60 /usr/bin/python3 "$survey" run \
        --program "$1" --terms 1000000 --repeat 3 --timeout 60 --out "$2"
}

run_survey "$program" "$work/fleet.json" || fail "the survey of a sound fleet ended with status $?"
first=$(/usr/bin/python3 -c 'import json,sys; print(sorted(json.load(open(sys.argv[1]))["nodes"])[0])' \
    "$work/fleet.json" 2>/dev/null)
check "$work/fleet.json" "$first=ok" "$second=ok" || fail "the sound fleet's survey"
/usr/bin/python3 "$survey" analyze "$work/fleet.json" --json "$work/report.json" >"$work/analysis.txt"
status=$?
((status == 0 || status == 3)) || fail "analyze ended with status $status"
grep -Eq 'wrong|missing|placement' "$work/report.json" && fail "verdicts: $(cat "$work/analysis.txt")"

# A node whose program fails: the other's runs stay, and the reason is its exit status.
printf '#!/bin/bash\n[[ ${SLURMD_NODENAME:-} == %s ]] && exit 9\nexec %q "$@"\n' "$second" "$program" \
    >"$work/faulty.sh" && chmod +x "$work/faulty.sh"
run_survey "$work/faulty.sh" "$work/faulty.json" || fail "the survey with a failing node ended with status $?"
check "$work/faulty.json" "$first=ok" "$second=missing:exited with status 9" || fail "the failing node's survey"
/usr/bin/python3 "$survey" analyze "$work/faulty.json" >"$work/faulty.txt"
status=$?
((status == 3)) || fail "analyze of a fleet with a missing node ended with status $status, want 3"
grep -q "^$second | .*missing" "$work/faulty.txt" || fail "no missing verdict for $second: $(cat "$work/faulty.txt")"

# The health check on the second node, against the sound fleet's report with
# its medians made ten times faster: the node finds itself slow and drains
# itself through Slurm; it is resumed after.
/usr/bin/python3 - "$work/report.json" "$work/fast.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for figures in report["groups"].values():
    for kind in ("all", "one"):
        figures[kind]["median_s"] /= 10
json.dump(report, open(sys.argv[2], "w"))
PY
trap 'bash "$tool" run "$dir" scontrol update NodeName="$second" State=RESUME >/dev/null 2>&1' EXIT
bash "$tool" run "$dir" srun -N 1 -w "$second" --immediate=60 /usr/bin/python3 "$survey" check \
    --reference "$work/fast.json" --program "$program" --repeat 2 --drain >"$work/check.txt" 2>&1
status=$?
((status == 3)) || fail "check of a slow node ended with status $status: $(cat "$work/check.txt")"
grep -q "^largesum: $second: slow: " "$work/check.txt" || fail "check said: $(cat "$work/check.txt")"
state=$(bash "$tool" run "$dir" scontrol show node "$second" | grep -o 'State=[A-Z+_]*')
[[ $state == *DRAIN* ]] || fail "after the check $second is $state, not drained"
reason=$(bash "$tool" run "$dir" scontrol show node "$second" | grep -o 'Reason=largesum: [^[]*')
[[ -n $reason ]] || fail "the drained node gives no largesum reason"

((failures == 0)) && echo "survey under Slurm: all checks passed"
exit $((failures > 0))
