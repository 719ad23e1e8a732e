#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Sets the runs that tools/compare.sh recorded side by side.

    /usr/bin/python3 tools/compare.py --out DIR [--baseline NAME] RAW.json [RAW.json ...]

Each RAW.json holds one build: its preset, the emulator it ran under (empty
when native), its context (largesum_info) and its runs ({"result", "time"}).
Writes DIR/compare.md (a Markdown table, also printed), DIR/compare.json
(every run and each build's context and summary) and DIR/compare.png (the
spread of Time per build). Each build is held against the baseline (the
first, or --baseline NAME): the ratio of the median Times with a 95% bootstrap
confidence interval, the Mann-Whitney U test's p-value, and a verdict: faster,
slower, or no difference beyond the noise. A build is named by its preset, or
preset@host where two share a preset (raw files copied from other machines).
A build run under QEMU is listed but marked as not comparable: its seconds are
the emulator's. Needs matplotlib and SciPy (Debian packages python3-matplotlib
python3-scipy).
"""
import argparse
import json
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


def load(path):
    with open(path) as f:
        build = json.load(f)
    times = [r["time"] for r in build.get("runs", []) if isinstance(r.get("time"), (int, float))]
    if not times or len(times) != len(build["runs"]):
        raise ValueError("{}: a run printed no Time".format(path))
    emulator = build.get("emulator", "")
    build["comparable"] = "qemu" not in os.path.basename(emulator.split(" ")[0])
    build["summary"] = {"runs": len(times), "min": min(times), "median": statistics.median(times),
                        "max": max(times)}
    build["results"] = sorted({r["result"] for r in build["runs"]})
    return build


def name_builds(builds):
    presets = [b["preset"] for b in builds]
    for b in builds:
        b["name"] = b["preset"]
        if presets.count(b["preset"]) > 1:
            b["name"] += "@" + str(b["context"].get("host", "?"))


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
    args = parser.parse_args(argv)
    try:
        builds = [load(path) for path in args.raw]
    except (OSError, ValueError, KeyError) as error:
        print("compare.py: {}".format(error), file=sys.stderr)
        return 1
    name_builds(builds)
    baseline = args.baseline or builds[0]["name"]
    if baseline not in [b["name"] for b in builds]:
        print("compare.py: --baseline {}: no such build (one of: {})".format(
            baseline, ", ".join(b["name"] for b in builds)), file=sys.stderr)
        return 2
    against(builds, baseline)
    os.makedirs(args.out, exist_ok=True)
    text = table(builds)
    with open(os.path.join(args.out, "compare.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "compare.json"), "w") as f:
        json.dump({"builds": builds}, f, indent=1)
        f.write("\n")
    chart(builds, os.path.join(args.out, "compare.png"))
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
