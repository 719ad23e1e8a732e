#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Sets builds and machines side by side from their records.

    /usr/bin/python3 tools/compare.py --out DIR [--baseline NAME] [--label NAME ...] FILE [FILE ...]

Each FILE holds one build on one machine: the records of its runs of the
console program (`largesum --json`), one after another, as
`for i in $(seq 20); do largesum --json; done > $(hostname).json` leaves them
and as tools/compare.sh writes them. A file's records must all come from one
build on one host (the same host, commit, compiler, build type and flags).
Writes DIR/compare.md (a Markdown table, also printed), DIR/compare.json
(every run and each build's head and summary) and DIR/compare.png (the
spread of Time per build). Each build is held against the baseline (the
first, or --baseline NAME): the ratio of the median Times with a 95% bootstrap
confidence interval, the Mann-Whitney U test's p-value, and a verdict: faster,
slower, or no difference beyond the noise. A build is named by its file's
name without .json, or name@host where two files share a name, or by
--label, given once per file in their order. Each build needs at least 4
runs: with fewer the U test cannot reach p < 0.05. A file that is not such a
build (another record format's major version among them) is refused with one
line naming it and status 2; an output that cannot be written, with one line
and status 1.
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

import matplotlib
import numpy
from scipy import stats

import records

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# A difference is real when the U test's p-value is below this and the
# ratio's 95% interval leaves out 1.
ALPHA = 0.05
# The fewest runs per build at which the two-sided U test can reach ALPHA:
# its smallest p-value for n runs against n is 2 / C(2n, n), 0.1 for 3 and
# 0.029 for 4.
MIN_RUNS = 4
# The context's members that the table and the chart print.
SHOWN = ("host", "compiler", "openmp_runtime", "largesum_kernel")


class UserError(Exception):
    """A file or an argument that the tool cannot use: one line, status 2."""


def compare_samples(times, baseline):
    """`times` against `baseline` (seconds): the ratio of medians with its 95%
    bootstrap interval, the two-sided Mann-Whitney U p-value, and a verdict."""
    x, y = numpy.asarray(times, float), numpy.asarray(baseline, float)
    ratio = float(numpy.median(x) / numpy.median(y))
    if numpy.ptp(numpy.concatenate([x, y])) == 0.0:
        low = high = ratio  # every run the same: no spread to resample
    else:
        interval = stats.bootstrap(
            (x, y), lambda a, b, axis=-1: numpy.median(a, axis=axis) / numpy.median(b, axis=axis),
            vectorized=True, n_resamples=4000, confidence_level=0.95, method="percentile",
            random_state=numpy.random.default_rng(12345)).confidence_interval
        low, high = float(interval.low), float(interval.high)
    p = float(stats.mannwhitneyu(x, y, alternative="two-sided").pvalue)
    if p < ALPHA and not low <= 1.0 <= high:
        verdict = "faster" if ratio < 1.0 else "slower"
    else:
        verdict = "no difference beyond the noise"
    return {"ratio": ratio, "ci95": [low, high], "p_value": p, "verdict": verdict}


def runtime(context):
    path = context.get("openmp_runtime")
    return "static libgomp" if path is None else os.path.basename(path)


# What makes two records the same build on the same machine.
SAME_BUILD = (("machine", "host"), ("commit",), ("build", "compiler"), ("build", "type"),
              ("build", "flags"), ("program",), ("threads",), ("terms",))


def member(record, path):
    for key in path:
        record = record.get(key) if isinstance(record, dict) else None
    return record


def load(path):
    """One build's records, checked member by member."""
    try:
        runs = records.read_records(path)
    except records.RecordError as error:
        raise UserError(str(error))
    for k, r in enumerate(runs, 1):
        for section in ("build", "machine", "kernel"):
            if not isinstance(r.get(section), dict):
                raise UserError("{}: record {}: no {} (an object)".format(path, k, section))
        for where in (("machine", "host"), ("build", "compiler"), ("kernel", "name")):
            if not isinstance(member(r, where), str):
                raise UserError("{}: record {}: {} is not a string".format(path, k, ".".join(where)))
        if not isinstance(r["build"].get("openmp_runtime"), (str, type(None))):
            raise UserError("{}: record {}: build.openmp_runtime is not a string or null".format(path, k))
        if not isinstance(r.get("emulator", ""), str):
            raise UserError("{}: record {}: emulator is not a string".format(path, k))
        if not records.finite(r.get("sum")):
            raise UserError("{}: record {}: no sum (a number): not the record of a run".format(path, k))
        time = r.get("seconds")
        if not records.finite(time) or time <= 0:
            raise UserError("{}: record {}: seconds {!r} is not a positive number".format(path, k, time))
        for where in SAME_BUILD:
            if member(r, where) != member(runs[0], where):
                raise UserError("{}: records of more than one build: {} {!r} in record 1, {!r} in record {}".format(
                    path, ".".join(where), member(runs[0], where), member(r, where), k))
    if len(runs) < MIN_RUNS:
        raise UserError("{}: {} run(s); the U test needs at least {} per build to reach p < {}".format(
            path, len(runs), MIN_RUNS, ALPHA))
    first = runs[0]
    times = [r["seconds"] for r in runs]
    emulator = first.get("emulator", "")
    build = {
        "file": path,
        "emulator": emulator,
        "comparable": "qemu" not in os.path.basename(emulator.split(" ")[0]),
        "context": {"host": first["machine"]["host"], "compiler": first["build"]["compiler"],
                    "openmp_runtime": first["build"].get("openmp_runtime"),
                    "largesum_kernel": first["kernel"]["name"]},
        "head": {key: first.get(key) for key in ("schema", "program", "version", "commit", "build",
                                                 "machine", "threads", "terms")},
        "runs": [{"result": "{:f}".format(r["sum"]), "sum": r["sum"], "time": r["seconds"],
                  "time_utc": r.get("time_utc"), "kernel": r["kernel"]["name"]} for r in runs],
        "summary": {"runs": len(times), "min": min(times), "median": statistics.median(times),
                    "max": max(times)},
    }
    build["results"] = sorted({r["result"] for r in build["runs"]})
    return build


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


def against(builds, baseline):
    """Each comparable build against the baseline, in build["comparison"]."""
    base = next(b for b in builds if b["name"] == baseline)
    for b in builds:
        if b is base:
            b["comparison"] = {"baseline": True}
        elif b["comparable"] and base["comparable"]:
            b["comparison"] = dict(compare_samples([r["time"] for r in b["runs"]],
                                                   [r["time"] for r in base["runs"]]),
                                   baseline=base["name"])
        else:
            b["comparison"] = {"verdict": "not comparable: emulated"}


def verdict_text(c):
    if c.get("baseline") is True:
        return "baseline", "", ""
    if "ratio" not in c:
        return c["verdict"], "", ""
    return ("{:.3f} [{:.3f}, {:.3f}]".format(c["ratio"], *c["ci95"]), "{:.2g}".format(c["p_value"]),
            c["verdict"])


def table(builds):
    lines = ["| build | compiler | OpenMP runtime | kernel | Result | runs | min Time | "
             "median Time | max Time | Time / baseline [95% CI] | p (U test) | verdict |",
             "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"]
    for b in builds:
        c, s = b["context"], b["summary"]
        name = b["name"]
        if b.get("emulator"):
            name += " (under {})".format(os.path.basename(b["emulator"].split(" ")[0]))
        if not b["comparable"]:
            name += ", not comparable: emulated"
        lines.append("| {} | {} | {} | {} | {} | {} | {:.6f} | {:.6f} | {:.6f} | {} | {} | {} |".format(
            name, c.get("compiler", "?"), runtime(c), c.get("largesum_kernel", "?"),
            ", ".join(b["results"]), s["runs"], s["min"], s["median"], s["max"],
            *verdict_text(b["comparison"])))
    return "\n".join(lines) + "\n"


def chart_verdict(c):
    if c.get("baseline") is True:
        return "baseline"
    if "ratio" not in c:
        return ""
    return "x{:.3f} [{:.3f}, {:.3f}]\n{}".format(
        c["ratio"], *c["ci95"], c["verdict"].replace(" beyond", "\nbeyond"))


def chart(builds, path):
    # An emulator's seconds would crush the scale of the others: left out
    # when a native build is there, and named in the title.
    drawn = [b for b in builds if b["comparable"]] or builds
    left_out = [b["name"] for b in builds if b not in drawn]
    builds = drawn
    fig, ax = plt.subplots(figsize=(max(6, 1.8 * len(builds)), 4.5))
    for i, b in enumerate(builds):
        times = [r["time"] for r in b["runs"]]
        color = "C{}".format(i) if b["comparable"] else "grey"
        # Runs spread left to right in the order they ran: equal times stay
        # apart, and a drift over the runs shows as a slope.
        step = 0.5 / max(1, len(times) - 1)
        xs = [i - 0.25 + step * k for k in range(len(times))] if len(times) > 1 else [i]
        ax.scatter(xs, times, color=color, alpha=0.6, s=16)
        ax.hlines(b["summary"]["median"], i - 0.3, i + 0.3, color="black")
    ax.set_xticks(range(len(builds)), ["{}\n{}\n{}\n{}".format(
        b["name"] + ("" if b["comparable"] else " (emulated)"),
        b["context"].get("compiler", "?"), runtime(b["context"]),
        chart_verdict(b["comparison"])) for b in builds], fontsize=8)
    ax.set_ylabel("Time (s), each run a new process, in order left to right;\nbar: median", fontsize=8)
    host = builds[0]["context"].get("host", "?")
    title = "largesum, {:,} terms on one thread; host {}".format(100000000, host)
    if left_out:
        title += "\nnot drawn (emulated): " + ", ".join(left_out)
    ax.set_title(title, fontsize=9)
    ax.set_ylim(bottom=0)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(prog="compare.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("raw", nargs="+", metavar="FILE")
    parser.add_argument("--out", required=True, metavar="DIR")
    parser.add_argument("--baseline", metavar="NAME", help="the build the others are held against")
    parser.add_argument("--label", action="append", metavar="NAME",
                        help="the name of a build, once per file in their order")
    args = parser.parse_args(argv)
    try:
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
    except UserError as error:
        print("compare.py: {}".format(error), file=sys.stderr)
        return 2
    against(builds, baseline)
    text = table(builds)
    try:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "compare.md"), "w") as f:
            f.write(text)
        with open(os.path.join(args.out, "compare.json"), "w") as f:
            json.dump({"builds": builds}, f, indent=1, allow_nan=False)
            f.write("\n")
        chart(builds, os.path.join(args.out, "compare.png"))
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as error:
        print("compare.py: cannot write {}: {}".format(
            error.filename or "standard output", error.strerror or error), file=sys.stderr)
        # Python's own flush at exit would fail again, with a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
