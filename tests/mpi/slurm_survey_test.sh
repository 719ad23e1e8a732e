#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The node survey under Slurm, on a two-node test cluster of its own whose
# nodes each have one of this machine's cores (--split-cores):
# - a survey with nothing wrong: both nodes answer with all their runs, and
#   the analysis finds no wrong sum, no missing node, no placement fault (no
#   verdict on speed is asked of a quiet run: the machine's own load is not
#   the test's to control);
# - with a CPU-bound process pinned to node 2's core while the survey runs
#   (a real noisy neighbour), and LARGESUM_FMA_EIGHTHS=model, so that each
#   process would choose its share itself (node 2's choosing 2/8), both
#   nodes run the first node's kernel and share and are one group, node 2
#   is slow and node 1 is not,
#   and analyze --drain drains node 2, as sinfo then shows;
# - a node whose program refuses the survey's kernel is unlike, with the
#   program's words, and never drained;
# - beyond the drain budget (--max-drain 0) nothing is drained;
# - a node whose program is killed is missing with the signal, and the other
#   still gives its runs;
# - a wrong --program is refused (status 2) before any job, and a program
#   that crashes on every node drains neither (status 4);
# - each node's per-CPU screen (largesum_screen beside the program) ends
#   sound in the quiet survey, and a screen that flips a bit on one of node
#   2's CPUs makes node 2 wrong, with that CPU in the reason, and node 1 not;
# - the health check on node 2, against a report made much faster, drains it;
# - the cluster then stops cleanly.
# Usage: slurm_survey_test.sh CLUSTER_SCRIPT TOOLS PROGRAM WORK_DIR  (TOOLS: tools/largesum-tools)
set -uo pipefail
tool=$1 survey=(/usr/bin/python3 "$2" survey) program=$3 work=$4
dir=$work/cluster
# shellcheck source=tests/mpi/slurm_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/slurm_common.sh"
rm -rf "${work:?}"/*.json "$work"/*.txt "$work"/*.sh "$work"/*.kept
neighbour=
cleanup() {
    [[ -n $neighbour ]] && kill "$neighbour" 2>/dev/null
    bash "$tool" stop "$dir" >/dev/null 2>&1
}
trap cleanup EXIT
bash "$tool" start "$dir" 2 --split-cores >/dev/null || { echo "FAIL: the cluster did not start"; exit 1; }
first=$(bash "$tool" info "$dir" | sed -n 's/^NODE1=\([^ ]*\) .*/\1/p')
second=$(bash "$tool" info "$dir" | sed -n 's/^NODE2=\([^ ]*\) .*/\1/p')
# With --split-cores node 2 has the second half of the CPUs this test may
# use, as the cluster says: the neighbour goes on the first of them.
node1_cpus=$(bash "$tool" info "$dir" | sed -n 's/^NODE1_CPUS=//p')
node2_cpus=$(bash "$tool" info "$dir" | sed -n 's/^NODE2_CPUS=//p')
if [[ $node1_cpus == "$node2_cpus" ]]; then
    echo "skipped: one CPU ($node1_cpus) is allowed here, and the nodes cannot have one each"
    exit 77
fi
node2_core=${node2_cpus%%[,-]*}

survey_env=()  # NAME=VALUE... for the survey's environment
survey_run() {  # PROGRAM OUT [OPTION...]
    bash "$tool" run "$dir" env "${survey_env[@]}" salloc -N 2 --exclusive --immediate=60 "${survey[@]}" run \
        --program "$1" --terms 100000000 --repeat 7 --timeout 120 --screen-seconds 2 --out "$2" "${@:3}"
}
group() {  # REPORT NODE: the node's group
    /usr/bin/python3 -c 'import json,sys
print(next(n["group"] for n in json.load(open(sys.argv[1]))["nodes"] if n["node"] == sys.argv[2]))' "$1" "$2"
}
verdict() {  # REPORT NODE: the node's verdicts, comma-separated
    /usr/bin/python3 -c 'import json,sys
print(",".join(next(n["verdicts"] for n in json.load(open(sys.argv[1]))["nodes"] if n["node"] == sys.argv[2])))' "$1" "$2"
}
screened() {  # SURVEY NODE: the node's screen ran and ended sound
    /usr/bin/python3 -c 'import json,sys
s = json.load(open(sys.argv[1]))["nodes"][sys.argv[2]].get("screen") or {}
sys.exit(0 if s.get("status") == 0 and "all sound" in s.get("output", "") else 1)' "$1" "$2"
}
complete() {  # SURVEY NODE: 7 runs of each kind and no problem
    /usr/bin/python3 -c 'import json,sys
e = json.load(open(sys.argv[1]))["nodes"][sys.argv[2]]
sys.exit(0 if [len(e["runs"][k]["records"]) for k in ("all", "one")] == [7, 7] and e["problem"] is None else 1)' "$1" "$2"
}

# A quiet fleet.
survey_run "$program" "$work/quiet.json" || fail "the quiet survey ended with status $?"
for node in "$first" "$second"; do
    complete "$work/quiet.json" "$node" || fail "$node: not all runs in the quiet survey"
done
# An earlier survey is kept: a second one to the same file is refused.
cp "$work/quiet.json" "$work/quiet.kept"
survey_run "$program" "$work/quiet.json" >"$work/again.txt" 2>&1
status=$?
((status == 2)) && cmp -s "$work/quiet.json" "$work/quiet.kept" && grep -q "(--force replaces it)" "$work/again.txt" ||
    fail "a survey over an earlier one: status $status: $(cat "$work/again.txt")"
"${survey[@]}" analyze "$work/quiet.json" --json "$work/quiet-report.json" >"$work/quiet.txt"
for node in "$first" "$second"; do
    [[ $(verdict "$work/quiet-report.json" "$node") =~ wrong|missing|placement ]] &&
        fail "quiet survey: $node is $(verdict "$work/quiet-report.json" "$node")"
    screened "$work/quiet.json" "$node" || fail "quiet survey: $node's screen did not end sound"
done

# A screen that flips a bit on the first of node 2's CPUs (the test build),
# the shipped one on node 1.
screen=$(dirname "$program")/largesum_screen inject=$(dirname "$program")/largesum_screen_inject
if [[ -x $inject ]]; then
    cat >"$work/flipping.sh" <<EOF
#!/bin/bash
if [[ \${SLURMD_NODENAME:-} == $second ]]; then
    cpu=\$(taskset -pc \$\$ | sed 's/.*: //; s/[,-].*//')
    exec $inject --inject-cpu "\$cpu" --inject-site sum --inject-bit 30 --inject-variant 0 "\$@"
fi
exec $screen "\$@"
EOF
    chmod +x "$work/flipping.sh"
    survey_run "$program" "$work/flipped.json" --screen "$work/flipping.sh" ||
        fail "the survey with a flipping screen ended with status $?"
    "${survey[@]}" analyze "$work/flipped.json" --json "$work/flipped-report.json" >"$work/flipped.txt"
    status=$?
    # Flagged (3), or flagged past the drain budget (4) where the machine's
    # load made node 1 slow as well: the speed verdicts are not asked here.
    ((status == 3 || status == 4)) && [[ $(verdict "$work/flipped-report.json" "$second") =~ wrong ]] &&
        grep -q "the screen named CPU ${node2_core} (" "$work/flipped.txt" ||
        fail "flipping screen: status $status, $second is $(verdict "$work/flipped-report.json" "$second"): $(cat "$work/flipped.txt")"
    [[ $(verdict "$work/flipped-report.json" "$first") =~ wrong ]] &&
        fail "flipping screen on $second: $first is wrong too"
else
    fail "no $inject beside the program"
fi

# The noisy-neighbour verdicts need the nodes' CPUs free of other work: a
# busy loop on node 1's CPUs makes node 1 the slow one, rightly. Outside load
# (another job of this machine) is measured first, over two seconds; where a
# CPU is more than half busy, that part is skipped with the reason.
busy=$(/usr/bin/python3 - "$node1_cpus,$node2_cpus" <<'PY'
import sys, time
cpus = set()
for part in sys.argv[1].split(","):
    first, _, last = part.partition("-")
    cpus.update(range(int(first), int(last or first) + 1))
def sample():
    with open("/proc/stat") as f:
        rows = [l.split() for l in f if l.startswith("cpu") and l[3].isdigit()]
    return {int(r[0][3:]): (sum(map(int, r[1:8])), int(r[4]) + int(r[5])) for r in rows}
before = sample(); time.sleep(2); after = sample()
for cpu in sorted(cpus & before.keys() & after.keys()):
    total = after[cpu][0] - before[cpu][0]
    if total > 0 and 1 - (after[cpu][1] - before[cpu][1]) / total > 0.5:
        print(f"CPU {cpu} {100 * (1 - (after[cpu][1] - before[cpu][1]) / total):.0f}% busy")
PY
)
if [[ -n $busy ]]; then
    skipped="other work on the nodes' CPUs ($(tr '\n' ' ' <<<"$busy")): no noisy-neighbour verdicts asked"
    echo "part skipped: $skipped"
else
    # A noisy neighbour on node 2's core.
    # Each process would choose its share itself (as on a CPU that no table
    # knows), and two nodes once chose 1/8 and 2/8: on node 2 such a process
    # chooses 2/8 here, and the survey must fix one share for both.
    printf '#!/bin/bash\n[[ ${SLURMD_NODENAME:-} == %s && ${LARGESUM_FMA_EIGHTHS:-} == model ]] && export LARGESUM_FMA_EIGHTHS=2\nexec %q "$@"\n' \
        "$second" "$program" >"$work/chooses.sh" && chmod +x "$work/chooses.sh"
    taskset -c "$node2_core" bash -c 'while :; do :; done' &
    neighbour=$!
    survey_env=(LARGESUM_FMA_EIGHTHS=model)
    survey_run "$work/chooses.sh" "$work/noisy.json" --screen "$screen" ||
        fail "the noisy survey ended with status $?"
    survey_env=()
    kill "$neighbour" && wait "$neighbour" 2>/dev/null
    neighbour=
    "${survey[@]}" analyze "$work/noisy.json" --json "$work/noisy-report.json" >"$work/noisy.txt"
    status=$?
    ((status == 3)) || fail "analyze of the noisy fleet ended with status $status, want 3"
    [[ $(group "$work/noisy-report.json" "$first") == "$(group "$work/noisy-report.json" "$second")" ]] ||
        fail "noisy: two groups under LARGESUM_FMA_EIGHTHS=model: $(cat "$work/noisy.txt")"
    [[ $(verdict "$work/noisy-report.json" "$second") == slow ]] ||
        fail "noisy: $second is $(verdict "$work/noisy-report.json" "$second"): $(cat "$work/noisy.txt")"
    [[ $(verdict "$work/noisy-report.json" "$first") == ok ]] ||
        fail "noisy: $first is $(verdict "$work/noisy-report.json" "$first")"
    # Beyond the drain budget nothing is drained.
    bash "$tool" run "$dir" "${survey[@]}" analyze "$work/noisy.json" --drain --max-drain 0 \
        >"$work/budget.txt" 2>&1
    status=$?
    ((status == 4)) && grep -q "nothing drained" "$work/budget.txt" && ! grep -q ": drained$" "$work/budget.txt" ||
        fail "analyze --max-drain 0 ended with status $status: $(cat "$work/budget.txt")"
    state=$(bash "$tool" run "$dir" sinfo -h -n "$second" -o %T)
    [[ $state == idle* ]] || fail "after analyze --max-drain 0 sinfo shows $second as '$state'"
    bash "$tool" run "$dir" "${survey[@]}" analyze "$work/noisy.json" --drain >"$work/drain.txt" 2>&1
    grep -q "^$second: drained" "$work/drain.txt" || fail "analyze --drain said: $(cat "$work/drain.txt")"
    state=$(bash "$tool" run "$dir" sinfo -h -n "$second" -o %T)
    [[ $state == drain* ]] || fail "after analyze --drain sinfo shows $second as '$state'"
    bash "$tool" run "$dir" scontrol update NodeName="$second" State=RESUME
fi

# A node whose program is killed.
printf '#!/bin/bash\n[[ ${SLURMD_NODENAME:-} == %s ]] && kill -KILL $$\nexec %q "$@"\n' "$second" "$program" \
    >"$work/killed.sh" && chmod +x "$work/killed.sh"
survey_run "$work/killed.sh" "$work/killed.json" || fail "the survey with a killed task ended with status $?"
complete "$work/killed.json" "$first" || fail "$first: not all runs beside a killed node"
"${survey[@]}" analyze "$work/killed.json" --json "$work/killed-report.json" >"$work/killed.txt"
[[ $(verdict "$work/killed-report.json" "$second") == missing ]] ||
    fail "killed: $second is $(verdict "$work/killed-report.json" "$second")"
grep -q "ended by signal 9" "$work/killed.txt" || fail "killed: no signal in $(cat "$work/killed.txt")"

# A node whose program refuses the survey's kernel (as on a CPU that lacks
# it) runs nothing else, and is unlike, not drained.
printf '#!/bin/bash\nif [[ ${SLURMD_NODENAME:-} == %s && " $* " == *" --kernel "* ]]; then\n    echo "largesum: --kernel: cannot run on this CPU (see --help)" >&2; exit 2\nfi\nexec %q "$@"\n' \
    "$second" "$program" >"$work/refuses.sh" && chmod +x "$work/refuses.sh"
survey_run "$work/refuses.sh" "$work/refuses.json" --screen none || fail "the survey with a refused kernel ended with status $?"
bash "$tool" run "$dir" "${survey[@]}" analyze "$work/refuses.json" --drain --json "$work/refuses-report.json" \
    >"$work/refuses.txt" 2>&1
status=$?
((status == 3)) && [[ $(verdict "$work/refuses-report.json" "$second") == unlike ]] &&
    grep -q "cannot run the survey's kernel .*: largesum: --kernel: cannot run on this CPU" "$work/refuses.txt" &&
    ! grep -q ": drained$" "$work/refuses.txt" ||
    fail "a node refusing the kernel: status $status: $(cat "$work/refuses.txt")"
[[ $(verdict "$work/refuses-report.json" "$first") =~ unlike|missing ]] &&
    fail "a node refusing the kernel: $first is $(verdict "$work/refuses-report.json" "$first")"

# A wrong --program is refused before any job; a program that dies on every
# node is the survey's failure, and drains neither.
survey_run /nonexistent/largesum "$work/wrong.json" >"$work/wrong.txt" 2>&1
status=$?
((status == 2)) && [[ ! -e $work/wrong.json ]] || fail "survey run --program /nonexistent: status $status: $(cat "$work/wrong.txt")"
printf '#!/bin/bash\nkill -SEGV $$\n' >"$work/crashes.sh" && chmod +x "$work/crashes.sh"
survey_run "$work/crashes.sh" "$work/crashes.json" || fail "the survey of a crashing program ended with status $?"
bash "$tool" run "$dir" "${survey[@]}" analyze "$work/crashes.json" --drain >"$work/crashes.txt" 2>&1
status=$?
((status == 4)) && grep -q "2 of 2 nodes are missing" "$work/crashes.txt" ||
    fail "analyze of a program that crashed everywhere: status $status: $(cat "$work/crashes.txt")"
for node in "$first" "$second"; do
    state=$(bash "$tool" run "$dir" sinfo -h -n "$node" -o %T)
    [[ $state == idle* ]] || fail "after a crashing program's survey sinfo shows $node as '$state'"
done

# The health check on node 2 against a report a hundred times faster and
# tighter: a quiet survey on a busy machine can have a spread as wide as its
# medians, and the check must not pass for it.
/usr/bin/python3 - "$work/quiet-report.json" "$work/fast.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for figures in report["groups"].values():
    for kind in ("all", "one"):
        figures[kind]["median_s"] /= 100
        figures[kind]["mad_s"] /= 100
json.dump(report, open(sys.argv[2], "w"))
PY
bash "$tool" run "$dir" srun -N 1 -w "$second" --immediate=60 "${survey[@]}" check \
    --reference "$work/fast.json" --program "$program" --repeat 2 --screen-seconds 2 --drain >"$work/check.txt" 2>&1
status=$?
((status == 3)) || fail "check of a slow node ended with status $status: $(cat "$work/check.txt")"
grep -q "^largesum: $second: slow: " "$work/check.txt" || fail "check said: $(cat "$work/check.txt")"
state=$(bash "$tool" run "$dir" sinfo -h -n "$second" -o %T)
[[ $state == drain* ]] || fail "after check --drain sinfo shows $second as '$state'"

trap - EXIT
bash "$tool" stop "$dir" || fail "the cluster did not stop cleanly"
((failures > 0)) && exit 1
if [[ -n ${skipped:-} ]]; then
    echo "skipped: $skipped (every other check passed)"
    exit 77
fi
echo "survey under Slurm: all checks passed"
