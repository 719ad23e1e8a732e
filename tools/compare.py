#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Sets the runs that tools/compare.sh recorded side by side.

    /usr/bin/python3 tools/compare.py --out DIR RAW.json [RAW.json ...]

Each RAW.json holds one build: its preset, the emulator it ran under (empty
when native), its context (largesum_info) and its runs ({"result", "time"}).
Writes DIR/compare.md (a Markdown table, also printed), DIR/compare.json
(every run and each build's context and summary) and DIR/compare.png (the
spread of Time per build). A build run under QEMU is listed but marked as not
comparable: its seconds are the emulator's. Needs matplotlib (Debian package
python3-matplotlib).
"""
import argparse
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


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


def table(builds):
    lines = ["| build | compiler | OpenMP runtime | kernel | Result | runs | min Time | "
             "median Time | max Time |",
             "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"]
    for b in builds:
        c, s = b["context"], b["summary"]
        name = b["preset"]
        if b.get("emulator"):
            name += " (under {})".format(os.path.basename(b["emulator"].split(" ")[0]))
        if not b["comparable"]:
            name += ", not comparable: emulated"
        lines.append("| {} | {} | {} | {} | {} | {} | {:.6f} | {:.6f} | {:.6f} |".format(
            name, c.get("compiler", "?"), runtime(c), c.get("largesum_kernel", "?"),
            ", ".join(b["results"]), s["runs"], s["min"], s["median"], s["max"]))
    return "\n".join(lines) + "\n"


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
        ax.scatter([i] * len(times), times, color=color, alpha=0.6)
        ax.hlines(b["summary"]["median"], i - 0.3, i + 0.3, color="black")
    ax.set_xticks(range(len(builds)), ["{}\n{}\n{}".format(
        b["preset"] + ("" if b["comparable"] else " (emulated)"),
        b["context"].get("compiler", "?"), runtime(b["context"])) for b in builds], fontsize=8)
    ax.set_ylabel("Time (s), each run a new process; bar: median")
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
    args = parser.parse_args(argv)
    try:
        builds = [load(path) for path in args.raw]
    except (OSError, ValueError, KeyError) as error:
        print("compare.py: {}".format(error), file=sys.stderr)
        return 1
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
