# SPDX-License-Identifier: BSD-3-Clause
"""Sets builds and machines side by side from their records.

    largesum-tools compare --out DIR [--force] [--baseline NAME] [--label NAME ...]
                           [--allow-different WHAT ...] FILE [FILE ...]

Each FILE holds one build on one machine: the records of its runs of the
console program (`largesum --json`), one after another, as
`for i in $(seq 20); do largesum --json; done > $(hostname).json` leaves them
and as tools/compare.sh writes them. A file's records must all come from one
build on one host (the same host, commit, compiler, build type, flags,
program, threads, terms and kernel). Builds are compared only when they did
the same work: the same program, threads, terms, kernel and FMA share
(kernel.fma_eighths). One that differs is refused, naming the member, unless
--allow-different names it (program, threads, terms, kernel, fma_eighths;
once per member), and the table then says so above it. The table and the
chart name each build's host, CPU, kernel and share, and the chart's title
says the work as the records give it.
Writes DIR/compare.md (a Markdown table, also printed), DIR/compare.json
(every run and each build's head and summary) and DIR/compare.png (the
spread of Time per build). Each build is held against the baseline (the
first, or --baseline NAME): the ratio of the median Times with a 95% bootstrap
confidence interval, the Mann-Whitney U test's p-value, and a verdict: faster,
slower, no difference beyond the noise, or inconclusive where the test and
the interval disagree. A build is named by its file's
name without .json, or name@host where two files share a name, or by
--label, given once per file in their order. Each build needs at least 4
runs: with fewer the U test cannot reach p < 0.05. A file that is not such a
build (another record format's major version among them) is refused with one
line naming it and status 2, as is a time that no ratio of doubles holds (a
subnormal or overflowing number); an output that cannot be written, with one
line and status 1. The three outputs are written whole and replace an
earlier set together or not at all: a failure or an interrupt (SIGINT,
SIGTERM) leaves the old set and no temporary. A link of an output's name is
refused (2), never followed nor replaced. Host, CPU, compiler and build
names are escaped in the table (|, \\, <, >, & and line breaks).
A build run under QEMU (compare.sh records the emulator) is listed but marked
as not comparable: its seconds are the emulator's. Needs matplotlib and SciPy
(Debian packages python3-matplotlib python3-scipy).
"""
import argparse
import json
import math
import os
import statistics
import sys
import textwrap
from typing import Any, Dict, List, Tuple

from ..common import ArgumentParser, MissingLibrary, UserError
from ..files import Outputs, keep_existing
from ..records import finite, member, positive_normal, read_records, record_cpu, short

try:
    import matplotlib
    import numpy
    from scipy import stats
except ImportError as error:
    raise MissingLibrary(f"compare needs {error.name} (Debian: python3-matplotlib python3-scipy)")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SUMMARY = "set builds and machines side by side from their records"

# A difference is real when the U test's p-value is below this and the
# ratio's 95% interval leaves out 1.
ALPHA = 0.05
# The fewest runs per build at which the two-sided U test can reach ALPHA:
# its smallest p-value for n runs against n is 2 / C(2n, n), 0.1 for 3 and
# 0.029 for 4.
MIN_RUNS = 4
# The fewest rounds at which the paired test can: the signed-rank test's
# smallest two-sided p-value for n pairs is 2 / 2^n, 0.031 for 6. With fewer
# the builds are compared as two samples.
PAIRED_RUNS = 6
# The members that say what work a build did; builds that differ in one are
# compared only when --allow-different names it.
LIKE = ("program", "threads", "terms", "kernel", "fma_eighths")


OUTPUTS = ("compare.md", "compare.json", "compare.png")


def compare_samples(times, baseline, paired=False):
    """`times` against `baseline` (seconds): the ratio of medians with its 95%
    bootstrap interval, the two-sided Mann-Whitney U p-value, and a verdict.
    Paired (run i of each in one round of builds taking turns): the median
    of the rounds' ratios, its interval from resampled rounds, and the
    Wilcoxon signed-rank test of the rounds' log ratios, so that a drift of
    the host's speed, which meets both runs of a round, cancels."""
    x, y = numpy.asarray(times, float), numpy.asarray(baseline, float)
    samples: Tuple[Any, ...]
    statistic: Any
    if paired:
        logs = numpy.log(x / y)
        ratio = float(numpy.exp(numpy.median(logs)))
        samples, statistic = (logs,), lambda a, axis=-1: numpy.exp(numpy.median(a, axis=axis))
    else:
        ratio = float(numpy.median(x) / numpy.median(y))
        samples = (x, y)
        statistic = lambda a, b, axis=-1: numpy.median(a, axis=axis) / numpy.median(b, axis=axis)  # noqa: E731
    if numpy.ptp(numpy.concatenate([x, y])) == 0.0 or (paired and numpy.ptp(logs) == 0.0):
        low = high = ratio  # every run (or round) the same: no spread to resample
    else:
        interval = stats.bootstrap(
            samples, statistic, vectorized=True, n_resamples=4000, confidence_level=0.95,
            method="percentile", random_state=numpy.random.default_rng(12345)).confidence_interval
        low, high = float(interval.low), float(interval.high)
    if paired:
        p = 1.0 if not numpy.any(logs) else float(stats.wilcoxon(logs).pvalue)
    else:
        p = float(stats.mannwhitneyu(x, y, alternative="two-sided").pvalue)
    if not all(math.isfinite(v) for v in (ratio, low, high, p)):
        raise UserError("the times are too far apart for a ratio that a double holds "
                        "(median {:g} s against {:g} s)".format(numpy.median(x), numpy.median(y)))
    test, interval = p < ALPHA, not low <= 1.0 <= high
    if test and interval:
        verdict = "faster" if ratio < 1.0 else "slower"
    elif test or interval:
        # One says a difference and the other none: more runs tell.
        verdict = "inconclusive: the test and the interval disagree"
    else:
        verdict = "no difference beyond the noise"
    return {"ratio": ratio, "ci95": [low, high], "p_value": p, "verdict": verdict,
            "test": "Wilcoxon signed-rank, paired by round" if paired else "Mann-Whitney U"}


def runtime(context):
    path = context.get("openmp_runtime")
    return "static libgomp" if path is None else os.path.basename(path)


# What makes two records the same build on the same machine.
SAME_BUILD = (("machine", "host"), ("commit",), ("build", "compiler"), ("build", "type"),
              ("build", "flags"), ("program",), ("threads",), ("terms",), ("kernel", "name"))


def check_record(path: str, k: int, r: Dict[str, Any]) -> None:
    """Refuses a record that is not a run of the console program, member by member."""
    for section in ("build", "machine", "kernel"):
        if not isinstance(r.get(section), dict):
            raise UserError("{}: record {}: no {} (an object)".format(path, k, section))
    for where in (("machine", "host"), ("build", "compiler"), ("kernel", "name")):
        if not isinstance(member(r, *where), str):
            raise UserError("{}: record {}: {} is not a string".format(path, k, ".".join(where)))
    for where in (("build", "openmp_runtime"), ("machine", "cpu_model")):
        if not isinstance(member(r, *where), (str, type(None))):
            raise UserError("{}: record {}: {} is not a string or null".format(path, k, ".".join(where)))
    if not isinstance(r.get("program"), str):
        raise UserError("{}: record {}: program is not a string".format(path, k))
    for key, low in (("threads", 1), ("terms", 0)):
        value = r.get(key)
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value < 2**63:
            raise UserError("{}: record {}: {} {} is not a whole number from {} to 2^63 - 1".format(
                path, k, key, short(value), low))
    share = r["kernel"].get("fma_eighths", 0)
    if isinstance(share, bool) or not isinstance(share, int) or not 0 <= share <= 8:
        raise UserError("{}: record {}: kernel.fma_eighths {} is not 0 to 8".format(path, k, short(share)))
    if "round" in r and (isinstance(r["round"], bool) or not isinstance(r["round"], int)
                         or not 1 <= r["round"] < 2**63):
        raise UserError("{}: record {}: round {} is not a whole number from 1".format(
            path, k, short(r["round"])))
    if not isinstance(r.get("emulator", ""), str):
        raise UserError("{}: record {}: emulator is not a string".format(path, k))
    if not finite(r.get("sum")):
        raise UserError("{}: record {}: no sum (a number): not the record of a run".format(path, k))
    if not positive_normal(r.get("seconds")):
        raise UserError("{}: record {}: seconds {} is not a positive number that a double holds "
                        "(at least 2.2e-308)".format(path, k, short(r.get("seconds"))))


def load(path: str) -> Dict[str, Any]:
    """One build's records, checked member by member."""
    runs = read_records(path)
    for k, r in enumerate(runs, 1):
        check_record(path, k, r)
        for where in SAME_BUILD:
            if member(r, *where) != member(runs[0], *where):
                raise UserError("{}: records of more than one build: {} {} in record 1, {} in record {}".format(
                    path, ".".join(where), short(member(runs[0], *where)), short(member(r, *where)), k))
    if len(runs) < MIN_RUNS:
        raise UserError("{}: {} run(s); the U test needs at least {} per build to reach p < {}".format(
            path, len(runs), MIN_RUNS, ALPHA))
    return build_of(path, runs)


def build_of(path: str, runs: List[Dict[str, Any]]) -> Dict[str, Any]:
    """A build as the table, the chart and compare.json show it."""
    first = runs[0]
    times = [r["seconds"] for r in runs]
    shares = sorted({r["kernel"].get("fma_eighths", 0) for r in runs})
    emulator = first.get("emulator", "")
    build = {
        "file": path,
        "emulator": emulator,
        "comparable": "qemu" not in os.path.basename(emulator.split(" ")[0]),
        "context": {"host": first["machine"]["host"], "cpu": record_cpu(first),
                    "compiler": first["build"]["compiler"],
                    "openmp_runtime": first["build"].get("openmp_runtime"),
                    "largesum_kernel": first["kernel"]["name"],
                    "fma_eighths": shares},
        "work": {"program": first.get("program"), "threads": first.get("threads"),
                 "terms": first.get("terms"), "kernel": first["kernel"]["name"],
                 "fma_eighths": shares},
        "head": {key: first.get(key) for key in ("schema", "program", "version", "commit", "build",
                                                 "machine", "threads", "terms")},
        "runs": [{"result": "{:f}".format(r["sum"]), "sum": r["sum"], "time": float(r["seconds"]),
                  "time_utc": r.get("time_utc"), "round": r.get("round"),
                  "kernel": r["kernel"]["name"],
                  "fma_eighths": r["kernel"].get("fma_eighths", 0)} for r in runs],
        "summary": {"runs": len(times), "min": min(times), "median": statistics.median(times),
                    "max": max(times)},
    }
    build["results"] = sorted({r["result"] for r in build["runs"]})
    return build


def check_like(builds, allowed):
    """Refuses builds that did different work, unless `allowed` names the
    member; returns the members that differ."""
    differ = []
    for key in LIKE:
        values = [b["work"][key] for b in builds]
        if all(v == values[0] for v in values):
            continue
        if key not in allowed:
            odd = next(b for b in builds if b["work"][key] != values[0])
            raise UserError("{} differs: {} in {}, {} in {}; compare like with like, or give "
                            "--allow-different {}".format(key, short(values[0]), builds[0]["file"],
                                                          short(odd["work"][key]), odd["file"], key))
        differ.append(key)
    return differ


def share_text(shares):
    return ", ".join("{}/8".format(k) for k in shares) if shares != [0] else "-"


def work_text(work):
    threads = work["threads"]
    return "{}, {:,} terms, {} thread{}".format(work["program"], work["terms"], threads,
                                               "" if threads == 1 else "s")


def name_builds(builds, labels=None):
    if labels:
        for b, label in zip(builds, labels):
            b["name"] = label
    else:
        stems = [os.path.splitext(os.path.basename(b["file"]))[0] for b in builds]
        for b, stem in zip(builds, stems):
            b["name"] = stem
            if stems.count(stem) > 1:
                b["name"] += "@" + b["context"]["host"]
    names = [b["name"] for b in builds]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise UserError("two builds are named {}: tell them apart with --label NAME, once per file".format(
            ", ".join(twice)))


def paired_times(runs, base):
    """Both builds' times, and whether they pair: every run of each names its
    round (compare.sh's builds taking turns) and the two name the same
    rounds once each. Otherwise they are two samples."""
    mine, theirs = [r["round"] for r in runs], [r["round"] for r in base]  # load checked them
    if len(runs) >= PAIRED_RUNS and None not in mine + theirs and \
            len(set(mine)) == len(mine) == len(theirs) and set(mine) == set(theirs):
        by_round = {r["round"]: r["time"] for r in base}
        ordered = sorted(runs, key=lambda r: r["round"])
        return [r["time"] for r in ordered], [by_round[r["round"]] for r in ordered], True
    return [r["time"] for r in runs], [r["time"] for r in base], False


def against(builds, baseline):
    """Each comparable build against the baseline, in build["comparison"]."""
    base = next(b for b in builds if b["name"] == baseline)
    for b in builds:
        if b is base:
            b["comparison"] = {"baseline": True}
        elif b["comparable"] and base["comparable"]:
            times, baseline, paired = paired_times(b["runs"], base["runs"])
            b["comparison"] = dict(compare_samples(times, baseline, paired), baseline=base["name"])
        else:
            b["comparison"] = {"verdict": "not comparable: emulated"}


def verdict_text(c):
    if c.get("baseline") is True:
        return "baseline", "", ""
    if "ratio" not in c:
        return c["verdict"], "", ""
    return ("{:.3f} [{:.3f}, {:.3f}]".format(c["ratio"], *c["ci95"]), "{:.2g}".format(c["p_value"]),
            c["verdict"])


# What would end a table's cell or row, or read as HTML, in a text from the
# records (a host name, a CPU's, a label), with what shows it as it is.
MARKDOWN = str.maketrans({"\\": "\\\\", "|": "\\|", "&": "&amp;", "<": "&lt;", ">": "&gt;"})


def cell(value):
    """`value` as the text of one table cell: line breaks and other control
    characters as spaces, and |, \\ and HTML escaped."""
    text = "".join(" " if c.isspace() or not c.isprintable() else c for c in str(value))
    return text.translate(MARKDOWN)


def table(builds, differ=()):
    lines = []
    if differ:
        lines += ["Different work compared ({}): each build's is in the work column.".format(
            ", ".join(differ)), ""]
    lines += ["| build | host | CPU | work | compiler | OpenMP runtime | kernel | FMA share | Result | "
              "runs | min Time | median Time | max Time | Time / baseline [95% CI] | p (U test) | "
              "verdict |",
              "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | "
              "--- | --- |"]
    for b in builds:
        c, s = b["context"], b["summary"]
        name = b["name"]
        if b.get("emulator"):
            name += " (under {})".format(os.path.basename(b["emulator"].split(" ")[0]))
        if not b["comparable"]:
            name += ", not comparable: emulated"
        cells = [name, c["host"], c.get("cpu") or "?", work_text(b["work"]), c.get("compiler", "?"),
                 runtime(c), c.get("largesum_kernel", "?"), share_text(c["fma_eighths"]),
                 ", ".join(b["results"]), s["runs"], "{:.6f}".format(s["min"]),
                 "{:.6f}".format(s["median"]), "{:.6f}".format(s["max"]), *verdict_text(b["comparison"])]
        lines.append("| " + " | ".join(cell(v) for v in cells) + " |")
    return "\n".join(lines) + "\n"


def chart_verdict(c):
    if c.get("baseline") is True:
        return "baseline"
    if "ratio" not in c:
        return ""
    return "x{:.3f} [{:.3f}, {:.3f}]\n{}".format(
        c["ratio"], *c["ci95"], c["verdict"].replace(" beyond", "\nbeyond").replace(": ", ":\n"))


def chart(builds, out, path):
    # An emulator's seconds would crush the scale of the others: left out
    # when a native build is there, and named in the title.
    drawn = [b for b in builds if b["comparable"]] or builds
    left_out = [b["name"] for b in builds if b not in drawn]
    builds = drawn
    fig, ax = plt.subplots(figsize=(max(6, 2.4 * len(builds)), 5))
    for i, b in enumerate(builds):
        times = [r["time"] for r in b["runs"]]
        color = "C{}".format(i) if b["comparable"] else "grey"
        # Runs spread left to right in the order they ran: equal times stay
        # apart, and a drift over the runs shows as a slope.
        step = 0.5 / max(1, len(times) - 1)
        xs = [i - 0.25 + step * k for k in range(len(times))] if len(times) > 1 else [i]
        ax.scatter(xs, times, color=color, alpha=0.6, s=16)
        ax.hlines(b["summary"]["median"], i - 0.3, i + 0.3, color="black")
    ax.set_xticks(range(len(builds)), ["{}\n{}\n{}\n{}, {} {}\n{}".format(
        b["name"] + ("" if b["comparable"] else " (emulated)"),
        b["context"]["host"] + "\n" + textwrap.fill(b["context"]["cpu"][:80], 30),
        b["context"].get("compiler", "?"), runtime(b["context"]), b["context"]["largesum_kernel"],
        share_text(b["context"]["fma_eighths"]), chart_verdict(b["comparison"])) for b in builds],
        fontsize=7)
    ax.set_ylabel("Time (s), each run a new process, in order left to right;\nbar: median", fontsize=8)
    works = sorted({work_text(b["work"]) for b in builds})
    hosts = sorted({b["context"]["host"] for b in builds})
    title = "{}; host{} {}".format(works[0] if len(works) == 1 else "different work: " + "; ".join(works),
                                   "" if len(hosts) == 1 else "s", ", ".join(hosts))
    if left_out:
        title += "\nnot drawn (emulated): " + ", ".join(left_out)
    ax.set_title(title, fontsize=9)
    ax.set_ylim(bottom=0)
    out.figure(path, fig)


def parse(argv: List[str]) -> argparse.Namespace:
    parser = ArgumentParser(prog="largesum-tools compare", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("raw", nargs="+", metavar="FILE")
    parser.add_argument("--out", required=True, metavar="DIR")
    parser.add_argument("--baseline", metavar="NAME", help="the build the others are held against")
    parser.add_argument("--label", action="append", metavar="NAME",
                        help="the name of a build, once per file in their order")
    parser.add_argument("--allow-different", action="append", default=[], choices=LIKE, metavar="WHAT",
                        help="compare builds that differ in WHAT ({})".format(", ".join(LIKE)))
    parser.add_argument("--force", action="store_true",
                        help="replace compare.md, compare.json and compare.png in DIR")
    return parser.parse_args(argv)


def main(argv: List[str]) -> int:
    args = parse(argv)
    # A user's earlier comparison (or any file of those names) is kept.
    for name in OUTPUTS:
        keep_existing(os.path.join(args.out, name), args.force)
    if args.label and len(args.label) != len(args.raw):
        raise UserError("{} --label for {} files: give one per file".format(
            len(args.label), len(args.raw)))
    if args.label and not all(args.label):
        raise UserError("--label: an empty name")
    builds = [load(path) for path in args.raw]
    name_builds(builds, args.label)
    baseline = args.baseline or builds[0]["name"]
    if baseline not in [b["name"] for b in builds]:
        raise UserError("--baseline {}: no such build (one of: {})".format(
            baseline, ", ".join(b["name"] for b in builds)))
    differ = check_like(builds, args.allow_different)
    against(builds, baseline)
    summary = json.dumps({"builds": builds, "different": differ}, indent=1, allow_nan=False) + "\n"
    text = table(builds, differ)
    os.makedirs(args.out, exist_ok=True)
    # The three replace an earlier comparison together, or not at all.
    with Outputs(args.force) as out:
        out.text(os.path.join(args.out, "compare.md"), text)
        out.text(os.path.join(args.out, "compare.json"), summary)
        chart(builds, out, os.path.join(args.out, "compare.png"))
    sys.stdout.write(text)
    return 0
