# SPDX-License-Identifier: BSD-3-Clause
"""Turns the JSON output of largesum_bench into PNG charts, for one run or
several set side by side (builds, OpenMP runtimes, machines).

    largesum_bench --benchmark_format=json --benchmark_out=run.json
    largesum-tools plot run.json --out charts/
    largesum-tools plot a.json b.json --out charts/ [--label A --label B]
    largesum-tools plot run.json --table

Writes kernels.png (time per term by kernel beside the hardware floor),
threads.png (speed-up and parallel efficiency against threads) and sizes.png
(time against term count on log-log axes, where the fixed cost shows); from
a sweep of --largesum_sweep=shares, shares.png (time per term against the
share of vectors on the FMA units, with each resource's floor). With
several runs each chart compares them, every run labelled from its context
(host, compiler, OpenMP runtime) unless --label names it; the thread and size
charts then show each run's automatic kernel. Repetitions of a row (the
sweep repeats the fixed run) make one bar at their median, with whiskers to
the fastest and slowest; a chart with one thread count or one term count has
nothing to compare and is left out, with a line saying so. `plot run.json
DIR` still works. --table prints each run's one-thread rows at its
largest term count as the Markdown table that docs/library.md keeps per CPU
family: each kernel's share and where it came from, ns per term, limit ratio
and the resource that binds, with every floor's figure; it draws charts only
when --out is given too. A chart of the same name in --out is kept unless
--force; a link of that name is refused (2), never followed nor replaced;
the charts are written whole and together, or none (an interrupt leaves no
temporary). Needs matplotlib (Debian package python3-matplotlib).
"""
import argparse
import os
import re
import statistics
import sys
from typing import Any, Dict, List, Optional, Tuple

from ..common import ArgumentParser, MissingLibrary, UserError, WriteError
from ..files import Outputs, loads, read_text
from ..records import check_format, cpu_label, finite, positive_normal, short

try:
    import matplotlib
except ImportError:
    raise MissingLibrary("plot needs matplotlib (Debian: python3-matplotlib)")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

SUMMARY = "charts and tables of the sweep's (largesum_bench) JSON output"

# The charts' names for the record's members that a sweep's context holds.
RECORD_NAMES = {"host": "machine.host", "compiler": "build.compiler",
                "openmp_runtime": "build.openmp_runtime", "largesum_kernel": "kernel.name"}
# A row of the shares sweep names its share: largesum/avx2_fma/eighths:2/threads:1/...
NAME = re.compile(r"^largesum/([^/]+)/(?:eighths:(\d)/)?threads:(\d+)/terms:(\d+)")
# Each resource's floor, per term, from the ratio of the row's time to it.
FLOORS = (("divider", "divider_ratio"), ("FMA units", "ports_ratio"),
          ("add chain", "add_chain_ratio"), ("divider and FMA units together", "together_ratio"))
# The add chain alone at the full clock: the order's own limit, beside the
# floors (a kernel's own chain carries its width of work, which may slow it).
FULL_CLOCK = ("add chain alone, full clock", "order_ratio")
# Figures that must be positive, finite numbers wherever a row has them.
POSITIVE = ("real_time", "ns_per_term", "us_per_region", "floor_ns_per_term", "limit_ratio",
            "divider_ratio", "ports_ratio", "add_chain_ratio", "together_ratio", "order_ratio",
            "clock_penalty")


def check_row(path, i, b):
    """A result row as the sweep writes it, or a UserError naming what is wrong."""
    where = f"{path}: benchmarks[{i}]"
    if not isinstance(b, dict):
        raise UserError(f"{where} is not an object")
    if not isinstance(b.get("name"), str):
        raise UserError(f"{where}: name is not a string")
    for key in ("run_type", "aggregate_name", "time_unit", "error_message"):
        if not isinstance(b.get(key, ""), str):
            raise UserError(f"{where} ({b['name']}): {key} is not a string")
    for key in POSITIVE:
        value = b.get(key)
        if key in b and not positive_normal(value):
            raise UserError(f"{where} ({b['name'][:80]}): {key} {short(value)} is not a positive "
                            "number that a double holds")
    m = NAME.match(b["name"])
    if not m:
        return
    # A name's numbers become Python ints, which refuse more than 4300 digits.
    if len(m.group(3)) > 9 or not 1 <= int(m.group(3)) <= 2**31 - 1 or len(m.group(4)) > 19 \
            or int(m.group(4)) >= 2**63:
        raise UserError(f"{where} ({b['name'][:80]}): threads or terms out of range "
                        "(1 to 2^31 - 1 threads, 0 to 2^63 - 1 terms)")
    if b.get("error_occurred"):
        return
    if m.group(1) != "empty_region" and b.get("run_type", "iteration") == "iteration":
        if "ns_per_term" not in b or ("floor_ns_per_term" not in b and "limit_ratio" not in b):
            raise UserError(f"{where} ({b['name']}): no ns_per_term, or no floor_ns_per_term "
                            "and no limit_ratio")


def read_sweep(path: str) -> Dict[str, Any]:
    """The sweep's JSON output at `path`, every result row checked."""
    text = read_text(path)
    try:
        # Google Benchmark writes the sweep's counters after its own members:
        # the "threads" counter (OpenMP's) is meant to stand over its own.
        data = loads(text, last_wins=True)
    except (ValueError, RecursionError) as e:
        raise UserError(f"{path}: not a JSON file from largesum_bench ({e or 'nested too deep'})") from e
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        raise UserError(f"{path}: not a JSON file from largesum_bench (no \"benchmarks\" list)")
    for i, b in enumerate(data["benchmarks"]):
        check_row(path, i, b)
    return data


def read_context(path: str, context: Any) -> Dict[str, Any]:
    """The sweep's context, checked. A sweep writes the record's members into
    it, one entry each (build.compiler); a sweep from before the records, its
    own names, which the charts keep using."""
    context = dict(context) if isinstance(context, dict) else {}
    if "schema" in context:
        try:
            check_format({"schema": context["schema"]})
        except UserError as e:
            raise UserError(f"{path}: context: {e}") from e
        for old, new in RECORD_NAMES.items():
            value = context.get(new)
            context[old] = "linked statically" if new == "build.openmp_runtime" and value == "null" \
                else value
    cpus = context.get("num_cpus", 1)
    if isinstance(cpus, bool) or not isinstance(cpus, int) or cpus < 1:
        raise UserError(f"{path}: context.num_cpus {cpus!r} is not a whole number above 0")
    for key in ("host_name", *RECORD_NAMES):
        if not isinstance(context.get(key, ""), str):
            raise UserError(f"{path}: context.{key} is not a string")
    if not finite(context.get("mhz_per_cpu", 0)):
        raise UserError(f"{path}: context.mhz_per_cpu is not a number that a double holds")
    return context


def repetitions(path: str, benchmarks: List[Dict[str, Any]]) -> Dict[Tuple[Any, ...], List[Dict[str, Any]]]:
    """The rows of each (kernel, threads, terms, share), with their seconds
    and floors. A sweep run with --benchmark_report_aggregates_only has no
    iteration rows: each repeated row's median aggregate stands for it."""
    groups: Dict[Tuple[Any, ...], List[Dict[str, Any]]] = {}
    kinds = {b.get("run_type", "iteration") for b in benchmarks}
    wanted = "iteration" if "iteration" in kinds else "aggregate"
    for b in benchmarks:
        m = NAME.match(b["name"])
        if not m or b.get("error_occurred") or b.get("run_type", "iteration") != wanted:
            continue
        if wanted == "aggregate" and b.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}.get(b.get("time_unit", ""))
        if unit is None or not isinstance(b.get("real_time"), (int, float)):
            raise UserError(f"{path}: {b['name']}: no time in a known unit")
        key = (m.group(1), int(m.group(3)), int(m.group(4)),
               None if m.group(2) is None else int(m.group(2)))
        # The row's own figure, as its counters give it (the median run, or
        # the mean where the clock cannot resolve one): Google Benchmark's
        # real_time is the mean of every run, which one slow run can move.
        seconds = b["real_time"] * unit
        if isinstance(b.get("ns_per_term"), (int, float)) and key[2] > 0:
            seconds = b["ns_per_term"] * 1e-9 * key[2]
        elif isinstance(b.get("us_per_region"), (int, float)):
            seconds = b["us_per_region"] * 1e-6
        floors = {name + " ns": b["ns_per_term"] / b[ratio] for name, ratio in FLOORS + (FULL_CLOCK,)
                  if positive_normal(b.get(ratio)) and "ns_per_term" in b}
        groups.setdefault(key, []).append(dict(b, seconds=seconds, **floors))
    return groups


def context_cpu(context: Dict[str, Any]) -> Optional[str]:
    """The CPU that names the machine where hosts share a name ("vm"), from
    the context's record members (JSON text each)."""
    brand = context.get("machine.cpu_model")
    if not isinstance(brand, str) or brand in ("", "null"):
        return None
    identity = {k: context.get("machine.cpu." + k) for k in ("vendor", "family", "model", "stepping")}
    texts = {k: v.strip('"') for k, v in identity.items() if isinstance(v, str) and v not in ("", "null")}
    return cpu_label(brand, texts if len(texts) == len(identity) else None)


class Run:
    def __init__(self, path: str, label: Optional[str] = None) -> None:
        data = read_sweep(path)
        self.context = read_context(path, data.get("context"))
        # Results that ended in an error are said, not dropped in silence.
        self.errors = [(b.get("name", "?"), b.get("error_message", "")) for b in data["benchmarks"]
                       if isinstance(b, dict) and b.get("error_occurred")]
        # Repetitions of a row become one result: the median of their times and
        # counters, with the fastest and slowest as its spread.
        self.results: List[Dict[str, Any]] = []
        self.shares: List[Dict[str, Any]] = []
        for (kernel, threads, terms, eighths), reps in repetitions(path, data["benchmarks"]).items():
            row = {k: statistics.median(r[k] for r in reps) for k in reps[0]
                   if isinstance(reps[0][k], (int, float)) and all(k in r for r in reps)}
            rates = [r["ns_per_term"] for r in reps if isinstance(r.get("ns_per_term"), (int, float))]
            merged = dict(reps[0])
            merged.update(row)
            merged.update(kernel=kernel, threads=threads, terms=terms, repetitions=len(reps),
                          spread=(min(rates), max(rates)) if len(rates) > 1 else None)
            (self.results if eighths is None else self.shares).append(dict(merged, eighths=eighths))
        cpu = context_cpu(self.context)
        self.label = label or "{} · {}{} · {}".format(
            self.context.get("host_name", self.context.get("host", "?")),
            cpu[:72] + " · " if cpu else "",
            self.context.get("compiler", "?"),
            os.path.basename(self.context.get("openmp_runtime", "?")))

    def cores(self):
        return int(self.context.get("num_cpus", 1))

    def kernel(self):
        """The kernel the console program would run here."""
        return self.context.get("largesum_kernel", "")

    def sums(self):
        return [r for r in self.results if r["kernel"] != "empty_region"]


def machine(run):
    c = run.context
    return "{} CPUs at {:.0f} MHz, {}, {}".format(
        c.get("num_cpus", "?"), c.get("mhz_per_cpu", 0), c.get("compiler", "?"),
        os.path.basename(c.get("openmp_runtime", "?")))


def one_thread_largest(run):
    """One-thread rows at the run's largest term count, kernel by kernel."""
    one = [r for r in run.sums() if r["threads"] == 1]
    if not one:
        return 0, []
    terms = max(r["terms"] for r in one)
    return terms, [r for r in one if r["terms"] == terms]


def floor_ns(r):
    """The row's floor per term; older files hold only the ratio to it."""
    if "floor_ns_per_term" in r:
        return r["floor_ns_per_term"]
    return r["ns_per_term"] / r["limit_ratio"]


def error_bars(rows):
    """Whiskers from each bar to its fastest and slowest repetition."""
    if not any(r["spread"] for r in rows):
        return None
    return [[r["ns_per_term"] - r["spread"][0] if r["spread"] else 0 for r in rows],
            [r["spread"][1] - r["ns_per_term"] if r["spread"] else 0 for r in rows]]


def kernels_chart(runs, out):
    tables = [(run,) + one_thread_largest(run) for run in runs]
    tables = [t for t in tables if t[2]]
    if not tables:
        return "no one-thread results"
    fig, ax = plt.subplots(figsize=(max(7, 2.5 * len(tables)), 4.5))
    note = ""
    if len(runs) == 1:
        run, terms, rows = tables[0]
        xs: List[float] = list(range(len(rows)))
        ax.bar([x - 0.2 for x in xs], [r["ns_per_term"] for r in rows], 0.4, label="largesum",
               yerr=error_bars(rows), capsize=4)
        ax.bar([x + 0.2 for x in xs], [floor_ns(r) for r in rows], 0.4,
               label="floor: divider or add chain")
        ax.set_xticks(list(xs), [r["kernel"] for r in rows])
        reps = max(r["repetitions"] for r in rows)
        if reps > 1:
            note = "; medians of {} repetitions, whiskers to the fastest and slowest".format(reps)
        ax.set_title("One thread, {:,} terms{}\n{}".format(terms, note, machine(run)), fontsize=9)
    else:
        # Kernels grouped per run; a black tick marks each bar's floor.
        kernels = list(dict.fromkeys(r["kernel"] for _, _, rows in tables for r in rows))
        width = 0.8 / len(kernels)
        for k, kernel in enumerate(kernels):
            xs = []
            bars: List[Dict[str, Any]] = []
            floors: List[float] = []
            for g, (_, _, rows) in enumerate(tables):
                for r in rows:
                    if r["kernel"] == kernel:
                        xs.append(g - 0.4 + width * (k + 0.5))
                        bars.append(r)
                        floors.append(floor_ns(r))
            ax.bar(xs, [r["ns_per_term"] for r in bars], width, label=kernel,
                   yerr=error_bars(bars), capsize=3)
            ax.scatter(xs, floors, marker="_", s=300, color="black",
                       label="floor" if k == 0 else None)
        ax.set_xticks(range(len(tables)), [wrap(run.label) for run, _, _ in tables], fontsize=8)
        ax.set_title("One thread, each run's largest term count; medians, whiskers to the "
                     "fastest and slowest repetition", fontsize=9)
    ax.set_ylabel("ns per term")
    ax.legend(fontsize=8)
    out.save(fig, "kernels.png")
    return True


def wrap(label):
    return label.replace(" · ", "\n")


def speedups(run, kernel):
    """(terms, threads, speed-up) for one kernel at the run's largest size."""
    rows = [r for r in run.sums() if r["kernel"] == kernel]
    if not rows:
        return None
    terms = max(r["terms"] for r in rows)
    rows = sorted((r for r in rows if r["terms"] == terms), key=lambda r: r["threads"])
    base = [r for r in rows if r["threads"] == 1]
    if not base:
        return None
    return terms, [r["threads"] for r in rows], [base[0]["seconds"] / r["seconds"] for r in rows]


def threads_chart(runs, out):
    lines = []
    for run in runs:
        kernels = list(dict.fromkeys(r["kernel"] for r in run.sums()))
        if len(runs) > 1:
            kernels = [run.kernel()] if run.kernel() in kernels else kernels[:1]
        for kernel in kernels:
            got = speedups(run, kernel)
            if got and len(got[1]) > 1:
                name = kernel if len(runs) == 1 else "{} ({})".format(run.label, kernel)
                lines.append((run, name) + got)
    if not lines:
        return "one thread count at the largest size, nothing to set against it"
    fig, (speed, eff) = plt.subplots(1, 2, figsize=(11, 4.5))
    for run, name, _, threads, up in lines:
        speed.plot(threads, up, marker="o", label=name)
        eff.plot(threads, [u / min(t, run.cores()) for u, t in zip(up, threads)], marker="o")
    for ax in (speed, eff):
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
        ax.set_xlabel("threads")
    speed.set_ylabel("speed-up over one thread")
    eff.set_ylabel("speed-up / min(threads, cores)")
    eff.set_ylim(0, 1.1)
    speed.legend(fontsize=8)
    if len(runs) == 1:
        fig.suptitle("{:,} terms; {}".format(lines[0][2], machine(runs[0])), fontsize=9)
    else:
        fig.suptitle("each run's automatic kernel at its largest term count", fontsize=9)
    out.save(fig, "threads.png")
    return True


def sizes_chart(runs, out):
    fig, ax = plt.subplots(figsize=(7.5, 4.5))
    drawn = False
    for run in runs:
        one = [r for r in run.results if r["threads"] == 1]
        kernels = list(dict.fromkeys(r["kernel"] for r in one if r["kernel"] != "empty_region"))
        if len(runs) > 1:
            kernels = [run.kernel()] if run.kernel() in kernels else kernels[:1]
        for kernel in kernels:
            rows = sorted((r for r in one if r["kernel"] == kernel), key=lambda r: r["terms"])
            if len(rows) < 2:
                continue
            name = kernel if len(runs) == 1 else "{} ({})".format(run.label, kernel)
            ax.plot([r["terms"] for r in rows], [r["seconds"] for r in rows], marker="o",
                    label=name)
            drawn = True
        empty = [r for r in one if r["kernel"] == "empty_region"]
        if empty and len(runs) == 1:
            ax.axhline(empty[0]["seconds"], color="grey", linestyle="--", label="empty region")
    if not drawn:
        plt.close(fig)
        return "one term count on one thread, nothing to set against it"
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("terms")
    ax.set_ylabel("seconds")
    title = "One thread; " + (machine(runs[0]) if len(runs) == 1 else "each run's automatic kernel")
    ax.set_title(title, fontsize=9)
    ax.legend(fontsize=8)
    out.save(fig, "sizes.png")
    return True


def shares_chart(runs, out):
    """Time per term against the share k of vectors on the FMA units, one panel
    per run and _fma kernel, with each resource's floor at that share."""
    panels = []
    for run in runs:
        for kernel in dict.fromkeys(r["kernel"] for r in run.shares):
            rows = sorted((r for r in run.shares if r["kernel"] == kernel), key=lambda r: r["eighths"])
            if len(rows) > 1:
                panels.append((run, kernel, rows))
    if not panels:
        return "no rows of the shares sweep (largesum_bench --largesum_sweep=shares)"
    fig, axes = plt.subplots(1, len(panels), figsize=(5.5 * len(panels), 4.5), squeeze=False)
    for ax, (run, kernel, rows) in zip(axes[0], panels):
        ks = [r["eighths"] for r in rows]
        ax.errorbar(ks, [r["ns_per_term"] for r in rows], yerr=error_bars(rows), marker="o",
                    capsize=3, label=kernel, color="black")
        for (name, _), style in zip(FLOORS + (FULL_CLOCK,), ("-", "-", "-", "--", ":")):
            points = [(r["eighths"], r[name + " ns"]) for r in rows if name + " ns" in r]
            if points:
                ax.plot(*zip(*points), linestyle=style, marker=".", label="floor: " + name)
        ax.set_xticks(range(9))
        ax.set_xlabel("vectors in eight on the FMA units (k)")
        ax.set_ylabel("ns per term")
        ax.set_ylim(bottom=0)
        terms = rows[0]["terms"]
        reps = max(r["repetitions"] for r in rows)
        title = "{}, one thread, {:,} terms{}".format(
            kernel, terms, "; medians of {}".format(reps) if reps > 1 else "")
        ax.set_title(title + "\n" + wrap(run.label),
                     fontsize=9)
        ax.legend(fontsize=7)
    out.save(fig, "shares.png")
    return True


# The resources that bound a row, as the floor takes the slowest of them;
# the last of FLOORS, the two units together, is beside them, not one of them.
BOUNDS = tuple(name for name, _ in FLOORS[:-1])
TOGETHER = FLOORS[-1][0] + " ns"


def automatic_shares(run):
    """Each _fma kernel's automatic share and its source, from the context's
    fma_shares (JSON text); {} where the sweep is older or the text is not it."""
    try:
        shares = loads(run.context.get("fma_shares", "{}"))
    except (TypeError, ValueError, RecursionError):
        return {}
    return {k: v for k, v in shares.items() if isinstance(v, dict)} if isinstance(shares, dict) else {}


def binds(row):
    """The resource whose floor binds the row, with its figure, then the
    others' ("add chain (0.139); divider 0.122, FMA units 0.047")."""
    floors = [(row[name + " ns"], name) for name in BOUNDS if name + " ns" in row]
    if not floors:
        return "–"
    floors.sort(reverse=True)
    text = "{} ({:.3f})".format(floors[0][1], floors[0][0])
    others = ["{} {:.3f}".format(name, ns) for ns, name in floors[1:]]
    if TOGETHER in row:
        others.append("together {:.3f}".format(row[TOGETHER]))
    return text + ("; " + ", ".join(others) if others else "")


def family_table(run):
    """The one-thread rows at the run's largest term count as a Markdown table
    of the kind docs/library.md keeps per CPU family, under a line naming the
    CPU, the build and the date; None without such rows."""
    terms, rows = one_thread_largest(run)
    if not rows:
        return None
    c = run.context
    # A family is named by vendor, family, model and stepping (a hypervisor's
    # brand string may hide it); sweeps from before the records lack them.
    ident = [str(c.get("machine.cpu." + k, "null")).strip('"') for k in ("vendor", "family", "model",
                                                                           "stepping")]
    brand = str(c.get("machine.cpu_model", c.get("cpu_model", "?")))
    about = [brand, "{} CPUs".format(c.get("num_cpus", "?")),
             "{}, {}".format(c.get("compiler", "?"), os.path.basename(str(c.get("openmp_runtime", "?")))),
             str(c.get("time_utc", c.get("date", "?")))[:10]]
    if "null" in ident:
        title = about.pop(0)
    else:
        title = "{} family {} model {} stepping {}".format(*ident)
    reps = max(r["repetitions"] for r in rows)
    lines = ["**{}** ({}): one thread, {:,} terms{}".format(
                 title, "; ".join(about), terms, ", medians of {}".format(reps) if reps > 1 else ""),
             "", "| kernel | share | ns/term | limit ratio | order ratio | binds |",
             "|---|---|---|---|---|---|"]
    shares = automatic_shares(run)
    for r in rows:
        share = "–"
        if "fma_eighths" in r:
            share = "{:g}/8".format(r["fma_eighths"])
            source = shares.get(r["kernel"], {}).get("source")
            if isinstance(source, str):
                share += " ({})".format(source)
        # The sweep's own ratio (the median of the repetitions' ratios) where
        # the row has it, as its JSON shows it.
        ratio = r.get("limit_ratio", r["ns_per_term"] / floor_ns(r))
        # Against the add chain alone at the full clock; sweeps from before it lack it.
        order = "{:.3f}".format(r["order_ratio"]) if positive_normal(r.get("order_ratio")) else "–"
        lines.append("| `{}` | {} | {:.3f} | {:.3f} | {} | {} |".format(
            r["kernel"], share, r["ns_per_term"], ratio, order, binds(r)))
    return "\n".join(lines)


def parse(argv: List[str]) -> argparse.Namespace:
    parser = ArgumentParser(
        prog="largesum-tools plot", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="+", metavar="RUN.json")
    parser.add_argument("--out", metavar="DIR")
    parser.add_argument("--table", action="store_true",
                        help="print each run's one-thread rows as a Markdown table, with the share "
                             "of each _fma kernel and the resource that binds it; charts too "
                             "only with --out")
    parser.add_argument("--label", action="append", default=[], metavar="NAME",
                        help="a run's label, once per run, in order")
    parser.add_argument("--force", action="store_true",
                        help="replace charts of the same names in --out")
    args = parser.parse_args(argv)
    if args.out is None:
        # The older form: plot run.json DIR
        if len(args.runs) == 2 and not args.runs[1].endswith(".json"):
            args.out = args.runs.pop()
        elif not args.table:
            parser.error("--out DIR is required")
    if args.label and len(args.label) != len(args.runs):
        parser.error("give --label once per run ({} runs, {} labels)".format(
            len(args.runs), len(args.label)))
    return args


def load_runs(args: argparse.Namespace) -> List[Run]:
    """Every run, with its failed rows said; a run without results refused."""
    runs = [Run(path, label) for path, label in zip(args.runs, args.label or [None] * len(args.runs))]
    for path, run in zip(args.runs, runs):
        for name, message in run.errors:
            print("largesum-tools plot: {}: {} ended in an error: {}".format(path, name, message),
                  file=sys.stderr)
    for path, run in zip(args.runs, runs):
        if not run.results and not run.shares:
            if run.errors:
                raise WriteError(f"{path}: every result ended in an error")
            raise UserError(f"{path}: no largesum results")
    labels = [run.label for run in runs]
    for i, run in enumerate(runs):
        if labels.count(run.label) > 1:
            run.label = "{} #{}".format(run.label, i + 1)
    return runs


class Charts:
    """The charts of one plot in the folder --out, staged in `outputs`."""

    def __init__(self, folder: str, outputs: Outputs) -> None:
        self.folder, self.outputs = folder, outputs

    def save(self, fig: Any, name: str) -> None:
        self.outputs.figure(os.path.join(self.folder, name), fig)


def draw(runs: List[Run], folder: str, force: bool) -> None:
    """Each kind of sweep's charts: the grid's three, the shares' one,
    written as one set."""
    charts = []
    if any(run.results for run in runs):
        charts += [("kernels.png", kernels_chart), ("threads.png", threads_chart),
                   ("sizes.png", sizes_chart)]
    if any(run.shares for run in runs):
        charts.append(("shares.png", shares_chart))
    made = []
    with Outputs(force) as outputs:
        for name, chart in charts:
            drawn = chart(runs, Charts(folder, outputs))
            if drawn is True:
                made.append(os.path.join(folder, name))
            elif drawn:
                # A chart of one point says nothing; the reader learns why it is missing.
                print("left out {}: {}".format(name, drawn))
    print("wrote " + ", ".join(made))


def main(argv: List[str]) -> int:
    args = parse(argv)
    runs = load_runs(args)
    if args.out is not None:
        try:
            os.makedirs(args.out, exist_ok=True)
            if not os.access(args.out, os.W_OK):
                raise PermissionError(13, "not writable")
        except OSError as e:
            raise UserError("--out {}: cannot make or write the folder: {}".format(args.out, e.strerror))
    if args.table:
        tables = [family_table(run) for run in runs]
        for path, table in zip(args.runs, tables):
            print(table + "\n" if table else "left out the table of {}: no one-thread rows of "
                  "the default or full sweep".format(path))
        if args.out is None:
            return 0 if any(tables) else 1
    draw(runs, args.out, args.force)
    return 0
