#!/usr/bin/python3
"""Turns the JSON output of largesum_bench into PNG charts.

    largesum_bench --benchmark_format=json --benchmark_out=run.json
    /usr/bin/python3 tools/plot_bench.py run.json charts/

Writes kernels.png (time per term by kernel beside the division limit),
threads.png (speed-up and parallel efficiency against threads) and sizes.png
(time against term count on log-log axes, where the fixed cost shows).
Needs matplotlib (Debian package python3-matplotlib).
"""
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

NAME = re.compile(r"^largesum/([^/]+)/threads:(\d+)/terms:(\d+)")


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = []
    for b in data.get("benchmarks", []):
        m = NAME.match(b.get("name", ""))
        if not m or b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
            continue
        kernel, threads, terms = m.group(1), int(m.group(2)), int(m.group(3))
        seconds = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        runs.append(dict(b, kernel=kernel, threads=threads, terms=terms, seconds=seconds))
    return data.get("context", {}), runs


def machine(context):
    return "{} CPUs at {:.0f} MHz, {}, {}".format(
        context.get("num_cpus", "?"), context.get("mhz_per_cpu", 0),
        context.get("compiler", "?"), os.path.basename(context.get("openmp_runtime", "?")))


def kernels_chart(context, runs, out):
    one = [r for r in runs if r["kernel"] != "empty_region" and r["threads"] == 1]
    if not one:
        return False
    terms = max(r["terms"] for r in one)
    rows = [r for r in one if r["terms"] == terms]
    names = [r["kernel"] for r in rows]
    measured = [r["ns_per_term"] for r in rows]
    limit = [r["ns_per_term"] / r["limit_ratio"] for r in rows]
    fig, ax = plt.subplots(figsize=(7, 4))
    xs = range(len(names))
    ax.bar([x - 0.2 for x in xs], measured, 0.4, label="largesum")
    ax.bar([x + 0.2 for x in xs], limit, 0.4, label="division loop (limit)")
    ax.set_xticks(list(xs), names)
    ax.set_ylabel("ns per term")
    ax.set_title("One thread, {:,} terms\n{}".format(terms, machine(context)), fontsize=9)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out, "kernels.png"), dpi=100)
    plt.close(fig)
    return True


def threads_chart(context, runs, out):
    sums = [r for r in runs if r["kernel"] != "empty_region"]
    if not sums:
        return False
    terms = max(r["terms"] for r in sums)
    fig, (speed, eff) = plt.subplots(1, 2, figsize=(10, 4))
    cores = int(context.get("num_cpus", 1))
    for kernel in dict.fromkeys(r["kernel"] for r in sums):
        rows = sorted((r for r in sums if r["kernel"] == kernel and r["terms"] == terms),
                      key=lambda r: r["threads"])
        base = [r for r in rows if r["threads"] == 1]
        if not base:
            continue
        threads = [r["threads"] for r in rows]
        up = [base[0]["seconds"] / r["seconds"] for r in rows]
        speed.plot(threads, up, marker="o", label=kernel)
        eff.plot(threads, [u / min(t, cores) for u, t in zip(up, threads)], marker="o", label=kernel)
    for ax in (speed, eff):
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    speed.set_xlabel("threads")
    speed.set_ylabel("speed-up over one thread")
    eff.set_xlabel("threads")
    eff.set_ylabel("speed-up / min(threads, cores)")
    eff.set_ylim(0, 1.1)
    speed.legend()
    fig.suptitle("{:,} terms; {}".format(terms, machine(context)), fontsize=9)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "threads.png"), dpi=100)
    plt.close(fig)
    return True


def sizes_chart(context, runs, out):
    one = [r for r in runs if r["threads"] == 1]
    if not one:
        return False
    fig, ax = plt.subplots(figsize=(7, 4))
    for kernel in dict.fromkeys(r["kernel"] for r in one if r["kernel"] != "empty_region"):
        rows = sorted((r for r in one if r["kernel"] == kernel), key=lambda r: r["terms"])
        ax.plot([r["terms"] for r in rows], [r["seconds"] for r in rows], marker="o", label=kernel)
    empty = [r for r in one if r["kernel"] == "empty_region"]
    if empty:
        ax.axhline(empty[0]["seconds"], color="grey", linestyle="--", label="empty region")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("terms")
    ax.set_ylabel("seconds")
    ax.set_title("One thread; {}".format(machine(context)), fontsize=9)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out, "sizes.png"), dpi=100)
    plt.close(fig)
    return True


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    context, runs = load(argv[1])
    os.makedirs(argv[2], exist_ok=True)
    made = [name for name, chart in (("kernels.png", kernels_chart), ("threads.png", threads_chart),
                                     ("sizes.png", sizes_chart)) if chart(context, runs, argv[2])]
    if not made:
        print("no largesum results in " + argv[1], file=sys.stderr)
        return 1
    print("wrote " + ", ".join(os.path.join(argv[2], m) for m in made))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
