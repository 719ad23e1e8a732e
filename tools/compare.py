#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Sets the runs that tools/compare.sh recorded side by side.

    /usr/bin/python3 tools/compare.py --out DIR [--baseline NAME] [--label NAME ...] RAW.json [RAW.json ...]

Each RAW.json holds one build: its preset, the emulator it ran under (empty
when native), its context (largesum_info) and its runs ({"result", "time"}).
Writes DIR/compare.md (a Markdown table, also printed), DIR/compare.json
(every run and each build's context and summary) and DIR/compare.png (the
spread of Time per build). Each build is held against the baseline (the
first, or --baseline NAME): the ratio of the median Times with a 95% bootstrap
confidence interval, the Mann-Whitney U test's p-value, and a verdict: faster,
slower, or no difference beyond the noise. A build is named by its preset, or
preset@host where two share a preset (raw files copied from other machines),
or by --label, given once per file in their order. Each build needs at least
4 runs: with fewer the U test cannot reach p < 0.05. A file that is not such a
build is refused with one line naming it and status 2; an output that cannot
be written, with one line and status 1.
A build run under QEMU is listed but marked as not comparable: its seconds are
the emulator's. Needs matplotlib and SciPy (Debian packages python3-matplotlib
python3-scipy).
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
    path = context.get("openmp_runtime", "?")
    return "static libgomp" if path == "linked statically" else os.path.basename(path)


def no_constant(name):
    raise ValueError("{} is not a number".format(name))


def load(path):
    """One build's raw file, checked member by member."""
    try:
        with open(path) as f:
            build = json.load(f, parse_constant=no_constant)
    except OSError as error:
        raise UserError("{}: {}".format(path, error.strerror or error))
    except (ValueError, RecursionError) as error:  # JSONDecodeError is a ValueError
        raise UserError("{}: not JSON: {}".format(path, str(error) or "nested too deep"))
    if not isinstance(build, dict):
        raise UserError("{}: not a JSON object".format(path))
    if not isinstance(build.get("preset"), str) or not build["preset"]:
        raise UserError("{}: no preset (a non-empty string)".format(path))
    build.setdefault("emulator", "")
    if not isinstance(build["emulator"], str):
        raise UserError("{}: emulator is not a string".format(path))
    if not isinstance(build.get("context"), dict):
        raise UserError("{}: no context (an object)".format(path))
    for key in SHOWN:
        if not isinstance(build["context"].get(key, ""), str):
            raise UserError("{}: context.{} is not a string".format(path, key))
    runs = build.get("runs")
    if not isinstance(runs, list) or not runs:
        raise UserError("{}: no runs (a non-empty list)".format(path))
    for k, run in enumerate(runs, 1):
        if not isinstance(run, dict) or not isinstance(run.get("result"), str):
            raise UserError("{}: run {} is not {{\"result\": string, \"time\": seconds}}".format(path, k))
        time = run.get("time")
        if time is None:
            raise UserError("{}: run {}: a run printed no Time".format(path, k))
        if isinstance(time, bool) or not isinstance(time, (int, float)) or not math.isfinite(time) \
                or time <= 0:
            raise UserError("{}: run {}: time {!r} is not a positive number of seconds".format(
                path, k, time))
    if len(runs) < MIN_RUNS:
        raise UserError("{}: {} run(s); the U test needs at least {} per build to reach p < {}".format(
            path, len(runs), MIN_RUNS, ALPHA))
    times = [r["time"] for r in runs]
    emulator = build["emulator"]
    build["comparable"] = "qemu" not in os.path.basename(emulator.split(" ")[0])
    build["summary"] = {"runs": len(times), "min": min(times), "median": statistics.median(times),
                        "max": max(times)}
    build["results"] = sorted({r["result"] for r in build["runs"]})
    return build


def name_builds(builds, labels=None):
    if labels:
        for b, label in zip(builds, labels):
            b["name"] = label
    else:
        presets = [b["preset"] for b in builds]
        for b in builds:
            b["name"] = b["preset"]
            if presets.count(b["preset"]) > 1:
                b["name"] += "@" + b["context"].get("host", "?")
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
    left_out = [b["preset"] for b in builds if b not in drawn]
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
    parser.add_argument("raw", nargs="+", metavar="RAW.json")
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
