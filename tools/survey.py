#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Node survey: one Slurm job times every node of an allocation, and the
analysis flags the nodes that are slower than their like, compute a wrong
sum, were given fewer CPUs or never answered.

    salloc -N 64 /usr/bin/python3 tools/survey.py run --out fleet.json
    sbatch -N 64 tools/survey.sbatch
    /usr/bin/python3 tools/survey.py analyze fleet.json [--json report.json]
        [--chart nodes.png] [--reference report.json] [--threshold PCT] [--drain]
    /usr/bin/python3 tools/survey.py check --reference report.json [--drain]
    /usr/bin/python3 tools/survey.py simulate --nodes 256 --slow 5 --noise 1 [--json]

run: one srun step with one task per node of the allocation; each task runs
the console program (--program, or largesum on PATH) --repeat times on all
the CPUs Slurm gave it (or --threads N) and --repeat times on one, with
--json, each invocation under --timeout seconds. The survey file holds every
record with the node it came from, and for a node that crashed, hung or
never started, the reason, from its exit status or from srun. No MPI.
A --program that is not an executable file, or an --out that exists (unless
--force; a link never), is refused (2) before any job.

analyze: groups like nodes (CPU vendor, family, model, stepping and name,
logical CPUs, kernel and its share) and flags a node
  slow       its median is more than --threshold percent (default 3) above
             its group's median, and outside the group: modified z-score
             0.6745 (x - median) / MAD above 3.5 in groups of 5 nodes or
             more, a one-sided rank test (p < 0.01) of its runs against the
             rest of the group in smaller ones, or against --reference;
  wrong      a one-core sum differs in any bit from the fixed order's,
             computed here, or an all-core sum from the exact sum of the
             order's block sums by more than adding them in any order
             allows (no vote: a tie or a split fleet cannot mislead it);
  placement  it was allowed fewer CPUs than its group, or two threads of a
             run shared a CPU;
  missing    no complete runs, with the reason;
  inconclusive  more than --threshold above the rest of a small group, with
             too few runs for the rank test to reach p < 0.01 (two nodes
             need 5 runs each); reported, never drained.
Surveys of unlike work (other terms) are refused. Differing governor, boost
or microcode within a group are notes. It prints one table, writes the
report (--json; it is also a --reference) and the chart (--chart), and
exits 0 when every node is ok, 3 when any is flagged, 4 when nothing may be
drained (every node, or more than half of a fleet of 4 or more, flagged
alike: the survey or the program failed, not the nodes; or more nodes to
drain than --max-drain, a count or a percentage, default 10% and at least
one), 1 when a file or standard output cannot be written or a Python
library it needs is missing (SciPy for groups under 5 nodes, Matplotlib
for --chart), 2 on bad input. Without --drain it prints the scontrol lines
that would drain the flagged nodes; with it, runs them and says how each
ended.

check: this node alone against the groups of an earlier report (analyze
--json), for Slurm's HealthCheckProgram: --repeat (11) runs on all CPUs and
on one at the report's size, each set under --timeout seconds (20); one
line, and status 0 when the node is ok, 3 when it is flagged (with --drain
it drains itself), 2 when the report has no group like it, the program
is not an executable file, fails by itself here or refuses the group's
kernel (drained by none of these).

simulate: the analysis's rule on drawn fleets of --nodes like nodes, --runs
(15) runs each with --noise percent run-to-run noise (a Student t fitted to
runs measured on the Zen 5 machine), one node --slow percent slower and one
with a flipped bit in a sum, --trials times: the rate at which the slow node
is flagged and the rate at which a sound node is (false alarms per sound
node), and the same for the sums. --survey-out writes one such fleet as a
survey file, to time the analysis on it.
"""
import argparse
import base64
import importlib
import json
import math
import os
import re
import shlex
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import time

import records

FORMAT = "largesum-survey/1"
REPORT_FORMAT = "largesum-survey-report/1"
KINDS = ("all", "one")
Z_LIMIT = 3.5
SMALL_GROUP = 5
RANK_P = 0.01
# The one-thread sum of the fixed order is the same bits on every machine,
# compiler and kernel: these are it (largesum --terms N --json), as order_sum
# computes them too; the simulation takes the last.
KNOWN_ONE_CORE_SUMS = {
    10_000: "0x1.a513d881ef169p+0",
    1_000_000: "0x1.a51a555e39726p+0",
    100_000_000: "0x1.a51a65fb49548p+0",
}
TWO_THREAD_SUM = 1.6449340568352904  # 10^8 terms on two threads
# Node names go into scontrol's command line and the report: what Slurm
# itself allows in a host name.
NODE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,254}$")

# What one task runs on its node: the program on all its CPUs, then on one,
# each run set between two marker lines, so that the survey knows which runs
# came from where even when the program writes nothing. srun cuts a task's
# lines at 1024 bytes, and a record is longer: the records travel as base64
# in shorter lines.
NODE_SCRIPT = r"""
set -u
program=$1 threads=$2 repeat=$3 terms=$4 limit=$5 kernel=${6:-}
node=${SLURMD_NODENAME:-$(hostname)}
# A kernel named by the caller runs as such (its share from LARGESUM_FMA_EIGHTHS).
work=()
[[ -n $kernel ]] && work=(--kernel "$kernel")
[[ $threads == all ]] && threads=$(nproc)
# Each thread on a core of its own, unless the caller placed them otherwise.
export OMP_PROC_BIND=${OMP_PROC_BIND:-close} OMP_PLACES=${OMP_PLACES:-cores}
for kind in all one; do
    t=$threads
    [[ $kind == one ]] && t=1
    printf '{"survey_run": "%s", "node": "%s", "threads": %d}\n' "$kind" "$node" "$t"
    start=$SECONDS
    timeout --kill-after=5 "$limit" "$program" --threads "$t" --repeat "$repeat" --terms "$terms" \
        "${work[@]}" --json | base64 -w 800
    status=${PIPESTATUS[0]}
    printf '{"survey_end": "%s", "node": "%s", "status": %d, "seconds": %d}\n' \
        "$kind" "$node" "$status" $((SECONDS - start))
done
"""


class UserError(Exception):
    """Input the tool cannot use: one line, status 2."""


class WriteError(Exception):
    """A file it cannot write: one line, status 1."""


class MissingLibrary(Exception):
    """A Python library that this part of the tool needs: one line, status 1."""


def library(name, package):
    """The module `name`, imported where a part of the tool first needs it,
    so that the rest runs without it; or which Debian package holds it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        raise MissingLibrary(f"this needs the Python module {name} (Debian: {package})")


def say(message):
    print(f"survey: {message}", file=sys.stderr)


# ---------------------------------------------------------------- run

def allocation():
    """The job's id and nodes, from the environment that salloc and sbatch set."""
    job = os.environ.get("SLURM_JOB_ID")
    nodelist = os.environ.get("SLURM_JOB_NODELIST") or os.environ.get("SLURM_NODELIST")
    if not job or not nodelist:
        raise UserError("not inside a Slurm allocation (run it under salloc -N N or sbatch)")
    try:
        done = subprocess.run(["scontrol", "show", "hostnames", nodelist], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise UserError(f"cannot run scontrol: {error.strerror or error} (Debian: slurm-client)")
    nodes = done.stdout.split()
    if done.returncode != 0 or not nodes:
        raise UserError(f"scontrol cannot expand the node list {nodelist!r}: {done.stderr.strip()}")
    return job, nodes


def cpus_per_node():
    """The fewest CPUs that the job has on any of its nodes, from
    SLURM_JOB_CPUS_PER_NODE ("2(x3),4"); None where it is not set."""
    text = os.environ.get("SLURM_JOB_CPUS_PER_NODE", "")
    counts = [int(m.group(1)) for m in re.finditer(r"(\d+)(?:\(x\d+\))?", text)]
    return min(counts) if counts else None


def reason_from_srun(node, stderr, status):
    """What srun said about `node`, or what is known without it."""
    named = re.compile(r"(?<![A-Za-z0-9._-])" + re.escape(node) + r"(?![A-Za-z0-9._-])")
    lines = [line.strip() for line in stderr.splitlines() if named.search(line)]
    if lines:
        return lines[-1]
    return f"no output from the node (srun ended with status {status})"


def end_reason(status, limit, seconds=None):
    """A run set's end in words. timeout(1) ends with 124, or 137 where it
    had to kill; a program killed by SIGKILL before the limit also gives 137."""
    timed_out = seconds is None or seconds >= limit
    if status == 124 or (status == 137 and timed_out):
        return f"timed out after {limit} s"
    if isinstance(status, int) and status > 128:
        return f"ended by signal {status - 128}"
    return f"exited with status {status}"


def parse_step(stdout, limit, labelled=True):
    """The nodes' runs from the node script's output, as srun --label gives
    it ("TASK: line"), or as one task gives it alone: {node: {kind: run}}."""
    nodes, current, encoded = {}, {}, {}
    for line in stdout.splitlines():
        if labelled:
            task, _, text = line.strip().partition(": ")
        else:
            task, text = "", line.strip()
        if not text.startswith("{"):
            if task in current:
                encoded[task].append(text.strip())
            continue
        try:
            item = json.loads(text, parse_constant=records.no_constant)
        except ValueError:
            continue
        if not isinstance(item, dict):
            continue
        if "survey_run" in item:
            run = {"threads": item.get("threads"), "status": None, "reason": None, "records": []}
            nodes.setdefault(str(item.get("node")), {})[str(item["survey_run"])] = run
            current[task], encoded[task] = run, []
        elif "survey_end" in item and task in current:
            run = current.pop(task)
            run["records"] = decoded_records(encoded.pop(task))
            run["status"] = status = item.get("status")
            if status != 0:
                run["reason"] = end_reason(status, limit, item.get("seconds"))
    return nodes


def decoded_records(chunks):
    """The records in a run set's base64 lines; what does not decode to
    records is left out (a run cut off by its timeout)."""
    try:
        text = base64.b64decode("".join(chunks), validate=True).decode("utf-8", "replace")
    except ValueError:
        return []
    found = []
    for line in text.splitlines():
        try:
            item = json.loads(line, parse_constant=records.no_constant)
        except ValueError:
            continue
        if isinstance(item, dict) and "schema" in item:
            found.append(item)
    return found


def run(args):
    job, nodes = allocation()
    program = args.program or shutil.which("largesum")
    if not program:
        raise UserError("no largesum on PATH: name the program with --program PATH")
    program = os.path.abspath(program)
    # A wrong path would make every node missing: the caller's mistake.
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise UserError(f"{program}: not an executable file")
    # An earlier survey is kept.
    try:
        records.keep_existing(args.out, args.force, "the survey")
    except records.RecordError as error:
        raise UserError(str(error))
    cpus = cpus_per_node()
    threads = "all" if args.threads == "all" else str(args.threads)
    # A bound on the whole step, past which srun ends it: both run sets'
    # timeouts, and a minute for the step itself.
    minutes = math.ceil((2 * (args.timeout + 5) + 60) / 60)
    command = ["srun", f"--nodes={len(nodes)}", f"--ntasks={len(nodes)}", "--ntasks-per-node=1",
               "--kill-on-bad-exit=0", "--label", f"--time={minutes}"]
    if cpus:
        command.append(f"--cpus-per-task={cpus}")
    command += ["bash", "-c", NODE_SCRIPT, "survey-node", program, threads, str(args.repeat),
                str(args.terms), str(args.timeout)]
    started = time.time()
    try:
        done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              errors="replace")
    except OSError as error:
        raise UserError(f"cannot run srun: {error.strerror or error}")
    found = parse_step(done.stdout, args.timeout)
    survey = {"format": FORMAT, "job": job, "time_utc": records_time(started),
              "program": program, "terms": args.terms, "repeat": args.repeat, "threads": threads,
              "timeout_s": args.timeout, "nodes": {}}
    for node in nodes:
        runs = found.get(node, {})
        entry = {"runs": runs, "problem": None}
        incomplete = [kind for kind in KINDS if kind not in runs or runs[kind]["status"] is None]
        failed = [f"{kind} CPUs: {runs[kind]['reason']}" if kind == "all" else
                  f"one CPU: {runs[kind]['reason']}"
                  for kind in KINDS if kind in runs and runs[kind]["reason"]]
        if incomplete:
            entry["problem"] = reason_from_srun(node, done.stderr, done.returncode)
        elif failed:
            entry["problem"] = "; ".join(failed)
        survey["nodes"][node] = entry
    try:
        records.write_whole(args.out, json.dumps(survey, indent=1) + "\n")
    except OSError as error:
        raise WriteError(f"cannot write {args.out}: {error.strerror or error}")
    missing = [n for n, e in survey["nodes"].items() if e["problem"]]
    print(f"survey: {len(nodes)} node(s), {len(missing)} without complete runs; wrote {args.out}")
    return 0


def records_time(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


# ---------------------------------------------------------------- analyze

def read_json(path):
    """The JSON document at `path`, or a UserError that says why not."""
    try:
        return json.loads(records.read_text(path), parse_constant=records.no_constant)
    except records.RecordError as error:
        raise UserError(str(error))
    except (ValueError, RecursionError) as error:
        raise UserError(f"{path}: not JSON: {error or 'nested too deep'}")


def load_surveys(paths):
    """Every node of the survey files: {node: entry}; a node in two files,
    or a file that is no survey, is bad input."""
    nodes = {}
    sizes = {}
    for path in paths:
        survey = read_json(path)
        if not isinstance(survey, dict) or survey.get("format") != FORMAT:
            raise UserError(f"{path}: not a survey file (format {FORMAT})")
        if not isinstance(survey.get("nodes"), dict):
            raise UserError(f"{path}: no \"nodes\" object")
        for node, entry in survey["nodes"].items():
            if not NODE_NAME.match(node):
                raise UserError(f"{path}: {node[:60]!r} is not a node name")
            if node in nodes:
                raise UserError(f"{path}: node {node} is in another survey file too")
            nodes[node] = check_entry(path, node, entry)
            for kind, run_set in nodes[node]["runs"].items():
                for r in run_set.get("records", []):
                    sizes.setdefault(r["terms"], f"{path}: {node}'s runs on "
                                     f"{'all CPUs' if kind == 'all' else 'one CPU'}")
    # Times of unlike work are not held against each other.
    if len(sizes) > 1:
        (a, where_a), (b, where_b) = sorted(sizes.items())[:2]
        raise UserError(f"unlike work: {a} terms in {where_a}, {b} terms in {where_b}")
    return nodes


def check_entry(path, node, entry):
    where = f"{path}: {node}"
    if not isinstance(entry, dict) or not isinstance(entry.get("runs"), dict):
        raise UserError(f"{where}: no \"runs\" object")
    if entry.get("problem") is not None and not isinstance(entry["problem"], str):
        raise UserError(f"{where}: problem is not text")
    for kind, run in entry["runs"].items():
        if kind not in KINDS or not isinstance(run, dict) or not isinstance(run.get("records"), list):
            raise UserError(f"{where}: runs.{kind} is not a run set with records")
        for i, record in enumerate(run["records"]):
            try:
                records.check_format(record)
            except records.RecordError as error:
                raise UserError(f"{where}: runs.{kind}.records[{i}]: {error}")
            for key in ("seconds", "sum"):
                if not records.finite(record.get(key)) or (key == "seconds" and record[key] < 0):
                    raise UserError(f"{where}: runs.{kind}.records[{i}]: {key} "
                                    f"{records.short(record.get(key))} is not a number")
            for key in ("threads", "terms"):
                value = record.get(key)
                if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                    raise UserError(f"{where}: runs.{kind}.records[{i}]: {key} is not a count")
    return entry


def member(record, *path):
    for key in path:
        record = record.get(key) if isinstance(record, dict) else None
    return record


def machine_of(record):
    """The machine part of a group: CPU and its count, as one line of text."""
    cpu = member(record, "machine", "cpu")
    cpu = cpu if isinstance(cpu, dict) else {}
    parts = [member(record, "machine", "cpu_model"), cpu.get("vendor"), cpu.get("family"),
             cpu.get("model"), cpu.get("stepping"),
             f"{member(record, 'machine', 'logical_cpus')} CPUs"]
    return " · ".join(str(p) for p in parts)


def work_of(record):
    """The kernel and share that a record's runs ran."""
    return member(record, "kernel", "name"), member(record, "kernel", "fma_eighths")


def group_of(record):
    """What like nodes share, as one line of text: the machine and the work."""
    kernel, eighths = work_of(record)
    return f"{machine_of(record)} · {kernel} · {eighths}/8"


def modified_z(x, middle, mad, mean_ad):
    """0.6745 (x - median) / MAD; where MAD is 0, the mean absolute deviation
    stands in (Iglewicz and Hoaglin), and where that is 0 too, any distance
    is infinitely far."""
    if mad > 0:
        return 0.6745 * (x - middle) / mad
    if mean_ad > 0:
        return (x - middle) / (1.253314 * mean_ad)
    return 0.0 if x == middle else math.copysign(math.inf, x - middle)


def rank_p(mine, others):
    """One-sided Mann-Whitney U: the chance that runs as slow as `mine` come
    from the same spread as `others`."""
    mannwhitneyu = library("scipy.stats", "python3-scipy").mannwhitneyu
    if len(mine) < 2 or len(others) < 2:
        return 1.0
    return float(mannwhitneyu(mine, others, alternative="greater").pvalue)


def speed_rule(runs, medians, threshold, ref=None):
    """The slow verdict for each node of one group: {node: (percent, z, p,
    slow, against what)}, and the group's median and MAD. `runs` holds each
    node's times, `medians` their medians; `ref` a reference's figures for
    the group."""
    values = list(medians.values())
    middle = ref["median_s"] if ref else statistics.median(values)
    deviations = [abs(v - middle) for v in values]
    mad = ref["mad_s"] if ref else statistics.median(deviations)
    mean_ad = statistics.fmean(deviations)
    small = not ref and 2 <= len(values) < SMALL_GROUP
    judged = {}
    for n, x in medians.items():
        z = p = None
        # In a small group a node moves the median itself: it is held
        # against the others.
        against = statistics.median([medians[m] for m in medians if m != n]) if small else middle
        percent = 100.0 * (x / against - 1.0) if against > 0 else 0.0
        if ref:
            outside = (0.6745 * (x - middle) / mad > Z_LIMIT) if mad > 0 else x > middle
            how = "its group in the reference"
        elif len(values) >= SMALL_GROUP:
            z = modified_z(x, middle, mad, mean_ad)
            outside = z > Z_LIMIT
            how = f"its group (z {z:.1f})"
        elif small:
            others = [t for m in runs if m != n for t in runs[m]]
            p = rank_p(runs[n], others)
            outside = p < RANK_P
            how = f"the rest of its group (rank test p {p:.2g})"
            # Too few runs for the test to reach its level: a node far out is
            # neither slow (drained) nor ok, but inconclusive.
            if percent > threshold and lowest_rank_p(len(runs[n]), len(others)) >= RANK_P:
                how = (f"the rest of its group, but {len(runs[n])} and {len(others)} runs cannot "
                       f"reach p < {RANK_P:g} (give each node {runs_for_rank_test(len(medians))})")
                judged[n] = (percent, z, p, False, how, True)
                continue
        else:
            outside, how = False, None
        judged[n] = (percent, z, p, bool(how and outside and percent > threshold), how, False)
    return judged, middle, mad


def lowest_rank_p(mine, others):
    """The smallest p that a one-sided rank test of `mine` runs against
    `others` can give: all of them slower, 1 / C(mine + others, mine)."""
    return 1.0 / math.comb(mine + others, mine) if mine and others else 1.0


def runs_for_rank_test(nodes):
    """The fewest runs per node for which a node of a group of `nodes` can
    be found slower at p < RANK_P."""
    runs = 2
    while lowest_rank_p(runs, runs * (nodes - 1)) >= RANK_P:
        runs += 1
    return runs


def analyze_nodes(nodes, threshold, reference):
    """Every node's medians, group, verdict and reasons; the groups' figures."""
    rows, groups, works = {}, {}, {}
    for node, entry in sorted(nodes.items()):
        runs = entry["runs"]
        row = {"node": node, "group": None, "verdicts": [], "reasons": [], "notes": [],
               "median_s": {}, "spread_s": {}, "percent": {}, "z": {}, "p": {}}
        recs = [r for kind in KINDS for r in runs.get(kind, {}).get("records", [])]
        complete = all(runs.get(k, {}).get("records") for k in KINDS)
        if entry.get("problem") or not complete:
            row["verdicts"].append("missing")
            row["reasons"].append(entry.get("problem") or "no complete runs")
        if recs:
            row["group"] = group_of(recs[0])
            groups.setdefault(row["group"], []).append(node)
            works.setdefault(row["group"], work_of(recs[0]))
        for kind in KINDS:
            seconds = [r["seconds"] for r in runs.get(kind, {}).get("records", [])]
            if seconds:
                row["median_s"][kind] = statistics.median(seconds)
                row["spread_s"][kind] = [min(seconds), max(seconds)]
        row["records"] = runs
        rows[node] = row

    sums = Sums()
    report_groups = {}
    for group, members in groups.items():
        # What a later check of one node runs, to be held to this group.
        kernel, eighths = works[group]
        figures = {"nodes": members, "kernel": kernel, "fma_eighths": eighths}
        for kind in KINDS:
            with_runs = [n for n in members if kind in rows[n]["median_s"]]
            medians = [rows[n]["median_s"][kind] for n in with_runs]
            if not medians:
                continue
            ref = member(reference, "groups", group, kind) if reference else None
            judged, middle, mad = speed_rule(
                {n: [r["seconds"] for r in rows[n]["records"][kind]["records"]] for n in with_runs},
                {n: rows[n]["median_s"][kind] for n in with_runs}, threshold, ref)
            figures[kind] = {"median_s": middle, "mad_s": mad, "from_reference": bool(ref)}
            for n, (percent, z, p, slow, how, unsure) in judged.items():
                row = rows[n]
                if unsure:
                    if "inconclusive" not in row["verdicts"]:
                        row["verdicts"].append("inconclusive")
                    cpus = "all CPUs" if kind == "all" else "one CPU"
                    row["reasons"].append(f"{percent:.1f}% slower than {how} on {cpus}")
                row["percent"][kind] = percent
                if z is not None:
                    row["z"][kind] = z
                if p is not None:
                    row["p"][kind] = p
                if slow:
                    if "slow" not in row["verdicts"]:
                        row["verdicts"].append("slow")
                    cpus = "all CPUs" if kind == "all" else "one CPU"
                    row["reasons"].append(f"{percent:.1f}% slower than {how} on {cpus}")
        report_groups[group] = figures
        if len(members) == 1 and not reference:
            rows[members[0]]["notes"].append("alone in its group: no speed verdict")
        check_sums(rows, members, sums)
        check_placement(rows, members)
        check_settings(rows, members)
    for row in rows.values():
        if not row["verdicts"]:
            row["verdicts"].append("ok")
    known = {terms: parts[0].hex() for (terms, team), parts in sums.partials.items() if team == 1}
    return rows, report_groups, known


# The sums are checked against the fixed order computed here, never against
# the fleet's most common sum: a vote flags the right node in a tie.
ORDER_LIMIT = 2_000_000_000  # terms the order is computed for (about 30 s)


def order_sum(first, count):
    """The library's fixed order for term(first) .. term(first + count - 1):
    fewer than eight terms one by one; else four lanes, lane k taking every
    fourth index from first + k in turn over the whole steps of eight, folded
    as (lane0 + lane2) + (lane1 + lane3), then the tail one by one. The same
    IEEE operations as the library's, so the same bits."""
    numpy = library("numpy", "python3-numpy")

    def one_by_one(start, stop, partial=0.0):
        for i in range(start, stop):
            partial += 1.0 / (float(i) * float(i))
        return partial

    if count < 8:
        return one_by_one(first, first + count)
    end = first + 8 * (count // 8)
    lanes = []
    for k in range(4):
        acc = numpy.float64(0.0)
        for lo in range(first + k, end, 1 << 24):  # 4M terms of the lane at a time
            x = numpy.arange(lo, min(end, lo + (1 << 24)), 4, dtype=numpy.int64)
            x = x.astype(numpy.float64)
            t = 1.0 / (x * x)
            t[0] += acc
            acc = numpy.add.accumulate(t)[-1]  # strictly in order, as the lane adds
        lanes.append(float(acc))
    return one_by_one(end, first + count, (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]))


def team_sums(terms, team):
    """Each thread's block sum under the static schedule, as the library's
    threads compute them."""
    q, r = divmod(terms, team)
    blocks = [(1 + (q + 1) * t, q + 1) if t < r else (1 + q * t + r, q) for t in range(team)]
    return [order_sum(first, count) for first, count in blocks if count > 0]


class Sums:
    """The right sums of every size and team, computed once each."""

    def __init__(self):
        self.partials = {}

    def check(self, value, terms, team):
        """Whether a run's sum is wrong, and what is right (None where the
        size is beyond the order's limit, and nothing is checked). One
        thread: the order's bits. More: the OpenMP runtime adds the threads'
        block sums in an order of its own, each sum of them within
        (team - 1) units of rounding of the exact one."""
        if terms > ORDER_LIMIT or team < 1:
            return False, None
        key = (terms, team)
        if key not in self.partials:
            self.partials[key] = team_sums(terms, team)
        parts = self.partials[key]
        if team == 1 or len(parts) == 1:
            return value != parts[0], parts[0]
        exact = math.fsum(parts)
        gamma = (len(parts) - 1) * 2.0 ** -53
        bound = gamma / (1 - gamma) * math.fsum(abs(p) for p in parts) + 2.0 ** -53 * abs(exact)
        return not abs(value - exact) <= bound, exact


def check_sums(rows, members, sums):
    """Every run's sum of the group's nodes, against the order (Sums)."""
    for n in members:
        row = rows[n]
        bad = None
        for kind in KINDS:
            for i, r in enumerate(row["records"].get(kind, {}).get("records", [])):
                wrong, want = sums.check(r["sum"], r["terms"], r["threads"])
                if wrong and bad is None:
                    bad = (f"run {i + 1} on {'all CPUs' if kind == 'all' else 'one CPU'}: sum "
                           f"{r['sum']!r} where {want!r} is right")
        if bad:
            row["verdicts"].append("wrong")
            row["reasons"].append(bad)


def check_placement(rows, members):
    allowed = {}
    for n in members:
        for r in rows[n]["records"].get("all", {}).get("records", []):
            cpus = member(r, "placement", "allowed_cpus")
            if isinstance(cpus, list):
                allowed[n] = len(cpus)
    most = max(allowed.values(), default=0)
    for n in members:
        row = rows[n]
        why = None
        if n in allowed and allowed[n] < most:
            why = f"allowed {allowed[n]} CPU(s), others of its group {most}"
        for r in row["records"].get("all", {}).get("records", []):
            # Unbound threads move, and two may meet on a CPU for a moment.
            if member(r, "openmp", "proc_bind") in (None, "false"):
                continue
            used = [t.get("cpu") for t in member(r, "placement", "threads") or []
                    if isinstance(t, dict) and isinstance(t.get("cpu"), int)]
            if len(set(used)) < len(used) and why is None:
                why = "two threads of a run, bound, shared a CPU"
        if why:
            row["verdicts"].append("placement")
            row["reasons"].append(why)


def check_settings(rows, members):
    """Governor, boost and microcode that differ from the rest of the group."""
    for key, path in (("governor", ("machine", "governor")), ("boost", ("machine", "boost")),
                      ("microcode", ("machine", "cpu", "microcode"))):
        values = {}
        for n in members:
            recs = [r for k in KINDS for r in rows[n]["records"].get(k, {}).get("records", [])]
            if recs:
                values[n] = member(recs[0], *path)
        if len(set(map(json.dumps, values.values()))) > 1:
            usual = statistics.mode(json.dumps(v) for v in values.values())
            for n, v in values.items():
                if json.dumps(v) != usual:
                    rows[n]["notes"].append(f"{key} {json.dumps(v)} where the group has {usual}")


# What may take a node out; an inconclusive node is reported, never drained.
DRAINED = ("slow", "wrong", "placement", "missing")
# A run in which this share of a fleet (of SAME_FLEET nodes or more), or the
# whole of a smaller one, is flagged the same way failed itself.
SAME_SHARE = 0.5
SAME_FLEET = 4


def drain_plan(rows, max_drain):
    """The rows to drain, or none and why: a verdict that every node, or more
    than half of a fleet of four or more, shares is the run's or the
    program's failure (a wrong --program, unlike work), not the nodes'; and
    more nodes than --max-drain allows are taken out by nobody at once."""
    to_drain = [r for r in rows.values() if any(v in DRAINED for v in r["verdicts"])]
    fleet = len(rows)
    for verdict in DRAINED:
        same = sum(verdict in r["verdicts"] for r in rows.values())
        if fleet >= 2 and (same == fleet or (fleet >= SAME_FLEET and same > SAME_SHARE * fleet)):
            return [], (f"{same} of {fleet} nodes are {verdict}: a failure of the survey or the "
                        f"program, not of the nodes; nothing drained")
    budget = drain_budget(max_drain, fleet)
    if len(to_drain) > budget:
        return [], (f"{len(to_drain)} nodes flagged, more than --max-drain {max_drain} allows "
                    f"({budget} of {fleet}): nothing drained")
    return to_drain, None


def drain_budget(max_drain, fleet):
    """How many of `fleet` nodes --max-drain (N, or P%) lets one call drain;
    a percentage above 0 lets a small cluster drain its one bad node."""
    if max_drain.endswith("%"):
        share = float(max_drain[:-1]) / 100
        return max(1, math.floor(share * fleet)) if share > 0 else 0
    return int(max_drain)


def max_drain_value(text):
    """--max-drain: a count, or a percentage of the fleet."""
    match = re.fullmatch(r"(\d{1,6})(%?)", text) or re.fullmatch(r"(\d{1,3}(?:\.\d+)?)(%)", text)
    if not match or (match.group(2) and float(match.group(1)) > 100):
        raise argparse.ArgumentTypeError("takes a count (2) or a percentage of the fleet (10%)")
    return text


def drain_command(row):
    reason = "largesum: " + row["reasons"][0] if row["reasons"] else "largesum: flagged"
    return ["scontrol", "update", f"NodeName={row['node']}", "State=DRAIN", f"Reason={reason}"]


def table(rows):
    lines = ["node | group | median all CPUs (s) | % of group | z | verdict | reason"]
    for row in sorted(rows.values(), key=lambda r: (r["group"] or "", r["node"])):
        median = row["median_s"].get("all")
        percent = row["percent"].get("all")
        z = row["z"].get("all")
        lines.append(" | ".join([
            row["node"], row["group"] or "-",
            f"{median:.6f}" if median is not None else "-",
            f"{100 + percent:.1f}" if percent is not None else "-",
            f"{z:.1f}" if z is not None and math.isfinite(z) else ("inf" if z else "-"),
            ",".join(row["verdicts"]), "; ".join(row["reasons"] + row["notes"]) or "-"]))
    return "\n".join(lines)


def chart(rows, threshold, path):
    library("matplotlib", "python3-matplotlib").use("Agg")
    plt = library("matplotlib.pyplot", "python3-matplotlib")
    shown = sorted((r for r in rows.values() if "all" in r["percent"]),
                   key=lambda r: r["percent"]["all"])
    # Every node's name under it where they fit; in a larger fleet, the
    # flagged ones' beside their points.
    named = len(shown) <= 80
    fig, ax = plt.subplots(figsize=(min(24, max(6, 0.25 * len(shown) + 2)), 4.5))
    flagged = [bool(set(r["verdicts"]) - {"ok"}) for r in shown]
    ax.scatter(range(len(shown)), [r["percent"]["all"] for r in shown],
               c=["tab:red" if f else "tab:blue" for f in flagged], s=12 if named else 4)
    ax.axhspan(-threshold, threshold, color="grey", alpha=0.2, label=f"±{threshold:g}%")
    ax.axhline(0, color="grey")
    if named:
        ax.set_xticks(range(len(shown)), [r["node"] for r in shown], rotation=90, fontsize=7)
    else:
        ax.set_xlabel(f"{len(shown)} nodes")
        for i, (r, f) in enumerate(zip(shown, flagged)):
            if f:
                ax.annotate(r["node"], (i, r["percent"]["all"]), fontsize=7)
    ax.set_ylabel("median on all CPUs, % above its group's")
    ax.set_title("Nodes, slowest last; red: flagged", fontsize=9)
    ax.legend(fontsize=8)
    fig.tight_layout()
    records.replace_whole(path, lambda temporary: fig.savefig(temporary, dpi=100, format="png"))
    plt.close(fig)


def load_reference(path):
    """A report of an earlier analysis, whose groups' medians and MADs later
    nodes are held against."""
    reference = read_json(path)
    if not isinstance(reference, dict) or reference.get("format") != REPORT_FORMAT \
            or not isinstance(reference.get("groups"), dict):
        raise UserError(f"{path}: not a survey report (format {REPORT_FORMAT})")
    for group, figures in reference["groups"].items():
        for kind in KINDS:
            f = figures.get(kind) if isinstance(figures, dict) else None
            if f is not None and not (isinstance(f, dict) and records.positive_normal(
                    f.get("median_s")) and records.finite(f.get("mad_s")) and f["mad_s"] >= 0):
                raise UserError(f"{path}: groups.{group[:40]}.{kind} has no median_s and mad_s")
    terms = reference.get("terms")
    if isinstance(terms, bool) or not isinstance(terms, int) or terms < 1:
        raise UserError(f"{path}: terms is not a count above 0")
    return reference


def analyze(args):
    if not 0 < args.threshold < 1000:
        raise UserError("--threshold takes a percentage above 0")
    reference = load_reference(args.reference) if args.reference else None
    nodes = load_surveys(args.surveys)
    if not nodes:
        raise UserError("the survey files hold no node")
    rows, groups, known = analyze_nodes(nodes, args.threshold, reference)
    print(table(rows))
    flagged = [r for r in rows.values() if r["verdicts"] != ["ok"]]
    terms = [r["terms"] for e in nodes.values() for k in KINDS
             for r in e["runs"].get(k, {}).get("records", [])]
    report = {"format": REPORT_FORMAT, "threshold_percent": args.threshold,
              "terms": statistics.mode(terms) if terms else None,
              "known_one_core_sums": {str(k): v for k, v in known.items()},
              "groups": groups,
              "nodes": [{k: v for k, v in r.items() if k != "records"} for r in rows.values()]}
    status = 3 if flagged else 0
    to_drain, withheld = drain_plan(rows, args.max_drain)
    report["drain"] = {"nodes": [r["node"] for r in to_drain], "withheld": withheld}
    try:
        if args.json:
            records.write_whole(args.json, json.dumps(report, indent=1) + "\n")
        if args.chart:
            chart(rows, args.threshold, args.chart)
    except OSError as error:
        raise WriteError(f"cannot write {error.filename or 'a file'}: {error.strerror or error}")
    if withheld:
        say(withheld)
        return 4
    for row in to_drain:
        command = drain_command(row)
        if not args.drain:
            print(" ".join(shlex.quote(w) for w in command))
            continue
        try:
            done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        except OSError as error:
            raise WriteError(f"cannot run scontrol: {error.strerror or error}")
        print(f"{row['node']}: drained" if done.returncode == 0 else
              f"{row['node']}: scontrol ended with status {done.returncode}: {done.stderr.strip()}")
        if done.returncode != 0:
            status = 1
    return status


# ---------------------------------------------------------------- check

def local_runs(program, threads, repeat, terms, limit, work):
    """This node's two run sets, by the script that a survey's task runs,
    of the kernel and share `work` names."""
    kernel, eighths = work
    command = ["bash", "-c", NODE_SCRIPT, "survey-node", program, str(threads), str(repeat),
               str(terms), str(limit), kernel]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, env=work_environment(eighths))
    except OSError as error:
        raise UserError(f"cannot run bash: {error.strerror or error}")
    found = parse_step(done.stdout, limit, labelled=False)
    # One node's script names one node, whatever its host name looks like.
    return next(iter(found.values()), {})


def work_environment(eighths):
    """The environment that fixes the FMA kernels' share, where one is given."""
    env = dict(os.environ)
    if eighths is not None:
        env["LARGESUM_FMA_EIGHTHS"] = str(eighths)
    return env


def probe(program, limit, work=None):
    """One short run's record (of the kernel and share `work` names), or
    None, the program's status (None where it did not end) and why."""
    command = [program, "--terms", "1000", "--threads", "1", "--json"]
    if work:
        command += ["--kernel", work[0]]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=limit,
                              env=work_environment(work[1] if work else None))
    except subprocess.TimeoutExpired:
        return None, None, f"did not end within {limit} s"
    except OSError as error:
        raise UserError(f"cannot run {program}: {error.strerror or error}")
    try:
        record = json.loads(done.stdout, parse_constant=records.no_constant)
    except ValueError:
        record = None
    if done.returncode != 0 or not isinstance(record, dict):
        why = (done.stderr.strip().splitlines() or [""])[-1][:200]
        return None, done.returncode, f"exit status {done.returncode}" + (f": {why}" if why else "")
    return record, 0, None


def reference_group(reference, path, record):
    """The report's group that this node is held to: of its groups on this
    machine, the one of the kernel and share the node chose itself, else the
    one with the most nodes. A check runs that group's work, whatever this
    process would choose: a share the model picks can differ between two
    processes on one CPU, and unlike work must not be held against it."""
    machine = machine_of(record)
    mine = group_of(record)
    like = sorted((g for g in reference["groups"] if g.startswith(machine + " · ")),
                  key=lambda g: (g != mine, -len(reference["groups"][g].get("nodes") or []), g))
    if not like:
        raise UserError(f"{path}: no group like this node ({mine})")
    return like[0]


def reference_work(reference, group, record):
    """The kernel and share of a report's group; a report that gives none
    (older ones) has the node run what it chooses itself."""
    figures = reference["groups"][group]
    kernel, eighths = figures.get("kernel"), figures.get("fma_eighths")
    if not isinstance(kernel, str) or not kernel:
        return work_of(record)[0] or "", None
    if isinstance(eighths, bool) or not isinstance(eighths, int) or not 0 <= eighths <= 8:
        eighths = None
    return kernel, eighths


def check(args):
    if not 0 < args.threshold < 1000:
        raise UserError("--threshold takes a percentage above 0")
    reference = load_reference(args.reference)
    program = args.program or shutil.which("largesum")
    if not program:
        raise UserError("no largesum on PATH: name the program with --program PATH")
    node = os.environ.get("SLURMD_NODENAME") or socket.gethostname().split(".")[0]
    if not NODE_NAME.match(node):
        raise UserError(f"{node[:60]!r} is not a node name")
    program = os.path.abspath(program)
    # A program that cannot start is the caller's mistake, not the node's:
    # it must not drain the node.
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise UserError(f"{program}: not an executable file")
    work = None
    record, status, why = probe(program, args.timeout)
    # A program that ends by itself with a failure here fails on any node:
    # not the node's fault. One killed by a signal or hung is judged below.
    if record is None and status is not None and status > 0:
        raise UserError(f"{program} --terms 1000 --json failed: {why}")
    if record is not None:
        group = reference_group(reference, args.reference, record)
        work = reference_work(reference, group, record)
        # A kernel that the program refuses here (status 2: this CPU lacks
        # it) is work unlike the group's: refused, not held against the node.
        # The node's own work ran in the first probe.
        own = work[0] in ("", work_of(record)[0]) and work[1] in (None, work_of(record)[1])
        _, status, why = (None, 0, None) if own else probe(program, args.timeout, work)
        if status == 2:
            raise UserError(f"{program} cannot run the group's kernel {work[0]} "
                            f"(share {work[1]}/8): {why}")
    # A program that does not answer a probe is judged by the runs
    # themselves, which then say how it ended.
    runs = local_runs(program, args.threads, args.repeat, reference["terms"], args.timeout,
                      work or ("", None))
    failed = [f"{'all CPUs' if k == 'all' else 'one CPU'}: "
              f"{runs[k]['reason'] if k in runs else 'no runs'}"
              for k in KINDS if k not in runs or runs[k]["reason"] or not runs[k]["records"]]
    entry = {"runs": runs, "problem": "; ".join(failed) if failed else None}
    rows, _, _ = analyze_nodes({node: entry}, args.threshold, reference)
    row = rows[node]
    if row["group"] is not None and row["group"] not in reference["groups"]:
        raise UserError(f"{args.reference}: no group like this node ({row['group']})")
    if row["verdicts"] == ["ok"]:
        percent = row["percent"].get("all")
        print(f"largesum: {node}: ok" + (f", {percent:+.1f}% from its group" if percent is not None
                                         else ""))
        return 0
    print(f"largesum: {node}: {','.join(row['verdicts'])}: {'; '.join(row['reasons'])}")
    if args.drain:
        try:
            done = subprocess.run(drain_command(row), capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
        except OSError as error:
            raise WriteError(f"cannot run scontrol: {error.strerror or error}")
        if done.returncode != 0:
            say(f"scontrol ended with status {done.returncode}: {done.stderr.strip()}")
            return 1
    return 3


# ---------------------------------------------------------------- simulate

# Run-to-run noise: Student's t with this many degrees of freedom, scaled so
# that its robust spread (1.4826 MAD) is --noise. Fitted (scipy.stats.t.fit)
# to the relative deviations from their median of 301 one-thread runs of
# largesum --terms 100000000 on the 2-core Zen 5 machine (docs/survey.md).
NOISE_DOF = 3.0


def check_rates(runs, threshold, noise, slow):
    """The chance that `check` drains a sound node, and that it catches one
    `slow` percent slow, with `runs` runs in each of its two sets: a set
    flags when its median lies more than `threshold` percent above the
    reference's (taken as exact, and its z-score as passed: an upper bound
    on false drains). The median of `runs` draws exceeds c when at least
    half of them do: a binomial tail of the noise model's tail at c."""
    student_t = library("scipy.stats", "python3-scipy").t
    scale = noise / 100 / (1.4826 * student_t.ppf(0.75, NOISE_DOF))
    need = runs // 2 + 1

    def median_above(shift):
        p = float(student_t.sf((threshold - shift) / 100 / scale, NOISE_DOF)) if scale > 0 else \
            float(shift > threshold)
        return sum(math.comb(runs, k) * p**k * (1 - p) ** (runs - k) for k in range(need, runs + 1))

    sound = median_above(0.0)
    return 1 - (1 - sound) ** 2, 1 - (1 - median_above(slow)) ** 2


def simulate_check(args):
    """check's false drains and detections at 0.5, 1 and 2% noise."""
    rows = []
    for noise in (0.5, 1.0, 2.0):
        false_drain, caught = check_rates(args.runs, args.threshold, noise, args.slow)
        rows.append({"noise_percent": noise, "runs": args.runs, "threshold_percent": args.threshold,
                     "slow_percent": args.slow, "false_drain_per_check": false_drain,
                     "detection_rate": caught})
    if args.json:
        print(json.dumps(rows))
    else:
        print("noise % | runs per set | false drains per check | detection of a node "
              f"{args.slow:g}% slow")
        for r in rows:
            print(f"{r['noise_percent']:g} | {r['runs']} | {r['false_drain_per_check']:.2g} | "
                  f"{r['detection_rate']:.6f}")
    return 0


def simulate(args):
    if not 0 <= args.noise < 100 or not 0 <= args.slow < 1000 or not 0 < args.threshold < 1000:
        raise UserError("--noise takes 0 to 100, --slow 0 to 1000, --threshold above 0 (percent)")
    if args.check:
        return simulate_check(args)
    numpy = library("numpy", "python3-numpy")
    student_t = library("scipy.stats", "python3-scipy").t
    if args.nodes < 2:
        raise UserError("--nodes takes 2 or more: a slow node and a wrong one")
    rng = numpy.random.default_rng(args.seed)
    scale = args.noise / 100 / (1.4826 * student_t.ppf(0.75, NOISE_DOF))
    known = float.fromhex(KNOWN_ONE_CORE_SUMS[100_000_000])
    right = Sums()
    right.partials[(100_000_000, 1)] = [known]  # what order_sum computes, known
    detected = false_alarms = healthy = wrong_found = wrong_alarms = 0
    started = time.time()
    for _ in range(args.trials):
        times = 1.0 + scale * rng.standard_t(NOISE_DOF, size=(args.nodes, args.runs))
        times[0] *= 1 + args.slow / 100  # node 0 slow
        runs = {i: times[i].tolist() for i in range(args.nodes)}
        medians = {i: statistics.median(r) for i, r in runs.items()}
        judged, _, _ = speed_rule(runs, medians, args.threshold)
        detected += judged[0][3]
        false_alarms += sum(judged[i][3] for i in range(1, args.nodes))
        healthy += args.nodes - 1
        # Node 1's one-thread sums have one bit of the significand flipped
        # in one of its runs (a fault, not noise); the others' are right.
        flipped = flip_bit(known, int(rng.integers(0, 52)))
        sums = [known] * (args.runs - 1) + [flipped]
        wrong_found += any(right.check(v, 100_000_000, 1)[0] for v in sums)
        wrong_alarms += sum(right.check(known, 100_000_000, 1)[0]
                            for i in range(args.nodes) if i != 1)
    result = {"nodes": args.nodes, "slow_percent": args.slow, "noise_percent": args.noise,
              "runs": args.runs, "trials": args.trials, "threshold_percent": args.threshold,
              "detection_rate": detected / args.trials,
              "false_alarm_rate": false_alarms / healthy,
              "wrong_sum_detection_rate": wrong_found / args.trials,
              "wrong_sum_false_alarm_rate": wrong_alarms / (args.trials * (args.nodes - 1)),
              "noise_model": f"Student t, {NOISE_DOF:g} degrees of freedom",
              "seconds": round(time.time() - started, 3)}
    if args.survey_out:
        write_simulated_survey(args, rng, scale)
    print(json.dumps(result) if args.json else "\n".join(f"{k}: {v}" for k, v in result.items()))
    return 0


def flip_bit(value, bit):
    """`value` with bit `bit` of its significand turned over."""
    (bits,) = struct.unpack("<Q", struct.pack("<d", value))
    (flipped,) = struct.unpack("<d", struct.pack("<Q", bits ^ (1 << bit)))
    return flipped


def write_simulated_survey(args, rng, scale):
    """One simulated fleet as a survey file, for timing the analysis."""
    known = float.fromhex(KNOWN_ONE_CORE_SUMS[100_000_000])

    def record(node, kind, seconds, wrong):
        threads = 2 if kind == "all" else 1
        return {"schema": "largesum-record/1", "program": "largesum",
                "machine": {"host": node, "cpu_model": "Simulated CPU", "logical_cpus": 2,
                            "cpu": {"vendor": "Simulated", "family": 1, "model": 1, "stepping": 1,
                                    "microcode": None}, "governor": None, "boost": None},
                "openmp": {"proc_bind": "close"}, "kernel": {"name": "generic", "fma_eighths": 0},
                "placement": {"host": node, "allowed_cpus": [0, 1],
                              "threads": [{"thread": t, "cpu": t, "cpu_at_end": t}
                                          for t in range(threads)]},
                "threads": threads, "threads_requested": threads, "terms": 100_000_000,
                "sum": known + (math.ulp(known) if wrong and threads == 1 else 0.0) if threads == 1
                else TWO_THREAD_SUM, "seconds": seconds}
    nodes = {}
    for i in range(args.nodes):
        node = f"sim{i:05d}"
        runs = {}
        for kind, base in (("all", 0.01), ("one", 0.02)):
            times = base * (1.0 + scale * rng.standard_t(NOISE_DOF, size=args.runs))
            if i == 0:
                times *= 1 + args.slow / 100
            runs[kind] = {"threads": 2 if kind == "all" else 1, "status": 0, "reason": None,
                          "records": [record(node, kind, float(t), i == 1) for t in times]}
        nodes[node] = {"runs": runs, "problem": None}
    survey = {"format": FORMAT, "job": "simulated", "time_utc": records_time(time.time()),
              "program": "simulated", "terms": 100_000_000, "repeat": args.runs, "threads": "all",
              "timeout_s": 0, "nodes": nodes}
    try:
        records.write_whole(args.survey_out, json.dumps(survey) + "\n")
    except OSError as error:
        raise WriteError(f"cannot write {args.survey_out}: {error.strerror or error}")


def count(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("takes 1 or more")
    return value


def threads(text):
    return "all" if text == "all" else count(text)


def node_options(parser, repeat, timeout):
    """What runs on a node: run and check differ only in their defaults."""
    parser.add_argument("--repeat", type=count, default=repeat, metavar="R")
    parser.add_argument("--timeout", type=count, default=timeout, metavar="S")
    parser.add_argument("--threads", type=threads, default="all", metavar="all|N")
    parser.add_argument("--program", metavar="PATH")


def verdict_options(parser):
    parser.add_argument("--threshold", type=float, default=3.0, metavar="PCT")
    parser.add_argument("--drain", action="store_true")


def parse(argv):
    parser = argparse.ArgumentParser(prog="survey.py", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="time every node of the allocation")
    r.add_argument("--out", required=True, metavar="FILE")
    r.add_argument("--force", action="store_true", help="replace an existing --out file")
    node_options(r, repeat=15, timeout=600)
    r.add_argument("--terms", type=count, default=100_000_000, metavar="N")
    a = sub.add_parser("analyze", help="flag the nodes of one or more surveys")
    a.add_argument("surveys", nargs="+", metavar="FILE")
    a.add_argument("--json", metavar="OUT")
    a.add_argument("--chart", metavar="OUT.png")
    a.add_argument("--reference", metavar="REF")
    a.add_argument("--max-drain", type=max_drain_value, default="10%", metavar="N|P%")
    verdict_options(a)
    c = sub.add_parser("check", help="this node against a report, for HealthCheckProgram")
    c.add_argument("--reference", required=True, metavar="REF")
    node_options(c, repeat=11, timeout=20)
    verdict_options(c)
    m = sub.add_parser("simulate", help="the analysis's power on simulated fleets")
    m.add_argument("--nodes", type=count, default=256, metavar="N")
    m.add_argument("--slow", type=float, default=5.0, metavar="PCT")
    m.add_argument("--noise", type=float, default=1.0, metavar="PCT")
    m.add_argument("--runs", type=count, default=15, metavar="R")
    m.add_argument("--trials", type=count, default=200, metavar="T")
    m.add_argument("--threshold", type=float, default=3.0, metavar="PCT")
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("--json", action="store_true")
    m.add_argument("--survey-out", metavar="FILE", help="write one simulated fleet as a survey")
    m.add_argument("--check", action="store_true",
                   help="check's rates instead, exact from the noise model, at 0.5, 1 and 2%% noise")
    return parser.parse_args(argv)


def main(argv):
    args = parse(argv)
    try:
        return {"run": run, "analyze": analyze, "check": check,
                "simulate": simulate}[args.command](args)
    except UserError as error:
        say(error)
        return 2
    except (WriteError, MissingLibrary) as error:
        say(error)
        return 1


if __name__ == "__main__":
    sys.exit(records.run_main("survey", main, sys.argv[1:]))
