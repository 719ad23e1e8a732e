# SPDX-License-Identifier: BSD-3-Clause
"""The analysis of surveys: every node's runs into groups of like nodes,
the verdicts of rules.py within each, the table, the chart and the report."""
import argparse
import json
import math
import os
import statistics
from typing import Any, Dict, List, Optional, Tuple

from ..common import FLAGGED, OK, WITHHELD, WRITE_FAILED, UserError, WriteError, library, say, why
from ..files import keep_existing, save_figure, write_whole
from . import KINDS, PROG, REPORT_FORMAT, kind_text
from .drain import confirm_nodes, drain, drain_plan
from .inputs import load_reference, load_surveys_and_work, reference_work
from .order import Sums
from .rules import GROUP_RULES, flag, group_of, judge_screen, judge_speed, work_of


def node_row(node: str, entry: Dict[str, Any]) -> Dict[str, Any]:
    """A node's row: its runs, medians and spreads, and missing where it has
    no complete runs."""
    runs = entry["runs"]
    row: Dict[str, Any] = {"node": node, "group": None, "verdicts": [], "reasons": [], "notes": [],
                           "median_s": {}, "spread_s": {}, "percent": {}, "z": {}, "p": {},
                           "records": runs, "screened": isinstance(entry.get("screen"), dict)}
    if entry.get("refused"):
        flag(row, "unlike", entry["refused"])
    elif entry.get("problem") or not all(runs.get(k, {}).get("records") for k in KINDS):
        flag(row, "missing", entry.get("problem") or "no complete runs")
    judge_screen(row, entry.get("screen"))
    for kind in KINDS:
        seconds = [r["seconds"] for r in runs.get(kind, {}).get("records", [])]
        if seconds:
            row["median_s"][kind] = statistics.median(seconds)
            row["spread_s"][kind] = [min(seconds), max(seconds)]
    return row


def analyze_nodes(nodes: Dict[str, Any], threshold: float, reference: Optional[Dict[str, Any]]
                  ) -> Tuple[Dict[str, Dict[str, Any]], Dict[str, Any], Dict[int, str]]:
    """Every node's medians, group, verdicts and reasons; the groups' figures;
    the one-core sums known from the order."""
    rows: Dict[str, Dict[str, Any]] = {}
    groups: Dict[str, List[str]] = {}
    works: Dict[str, Tuple[Any, Any]] = {}
    for node, entry in sorted(nodes.items()):
        rows[node] = row = node_row(node, entry)
        recs = [r for kind in KINDS for r in entry["runs"].get(kind, {}).get("records", [])]
        if recs:
            row["group"] = group_of(recs[0])
            groups.setdefault(row["group"], []).append(node)
            works.setdefault(row["group"], work_of(recs[0]))
    sums = Sums()
    report_groups = {}
    for group, members in groups.items():
        report_groups[group] = judge_speed(rows, group, members, works[group], threshold, reference)
        for rule in GROUP_RULES:
            rule(rows, members, sums)
    for row in rows.values():
        if not row["verdicts"]:
            row["verdicts"].append("ok")
    known = {terms: parts[0].hex() for (terms, team), parts in sums.partials.items() if team == 1}
    return rows, report_groups, known


def table(rows: Dict[str, Dict[str, Any]]) -> str:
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
            ",".join(row["verdicts"]), cell("; ".join(row["reasons"] + row["notes"]) or "-")]))
    return "\n".join(lines)


# A reason can hold a program's whole output: the table keeps one line a
# node, and this much of it (the report keeps it whole).
CELL_CHARS = 400


def cell(text: str) -> str:
    """`text` on one line of printable characters, at most CELL_CHARS."""
    flat = " ".join("".join(c if c.isprintable() else " " for c in text[:4 * CELL_CHARS]).split())
    return flat if len(flat) <= CELL_CHARS else flat[:CELL_CHARS - 3] + "..."


def chart(rows: Dict[str, Dict[str, Any]], threshold: float, path: str, force: bool = False) -> None:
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
    save_figure(fig, path, force)


def report_of(args: argparse.Namespace, nodes: Dict[str, Any], rows: Dict[str, Dict[str, Any]],
              groups: Dict[str, Any], known: Dict[int, str], work: Dict[str, Any]) -> Dict[str, Any]:
    """The report (--json), which later analyses and checks take as --reference,
    with the work of its surveys, which a later survey must share."""
    terms = [r["terms"] for e in nodes.values() for k in KINDS
             for r in e["runs"].get(k, {}).get("records", [])]
    return {"format": REPORT_FORMAT, "threshold_percent": args.threshold,
            "terms": statistics.mode(terms) if terms else None, "work": work,
            "known_one_core_sums": {str(k): v for k, v in known.items()},
            "groups": groups,
            "nodes": [{k: v for k, v in r.items() if k != "records"} for r in rows.values()]}


def split_groups(groups: Dict[str, Any]) -> Optional[str]:
    """Why nothing may be drained where a group splits in two, or None."""
    for group, figures in groups.items():
        for kind in KINDS:
            split = (figures.get(kind) or {}).get("split")
            if split:
                return (f"the group {group} splits in two on {kind_text(kind)} ({split}): "
                        "two kinds of node, not one slow node: look into the halves; nothing drained")
    return None


def outputs_apart(args: argparse.Namespace) -> None:
    """Refuses a report and chart named as one file, which the second would
    replace, and either named as an input, which --force would replace:
    the survey is the evidence."""
    def same(a: str, b: str) -> bool:
        try:
            return os.path.samefile(a, b)
        except OSError:
            return os.path.abspath(a) == os.path.abspath(b)
    outputs = [(o, p) for o, p in (("--json", args.json), ("--chart", args.chart)) if p]
    if len(outputs) == 2 and same(outputs[0][1], outputs[1][1]):
        raise UserError(f"{args.json}: named for both --json and --chart")
    for option, path in outputs:
        for given in args.surveys + ([args.reference] if args.reference else []):
            if same(path, given):
                raise UserError(f"{path}: {option} names an input of this analysis")


def analyze(args: argparse.Namespace) -> int:
    if not 0 < args.threshold < 1000:
        raise UserError("--threshold takes a percentage above 0")
    # An earlier report or chart is kept (unless --force), before any work.
    outputs_apart(args)
    for path in (args.json, args.chart):
        if path:
            keep_existing(path, args.force)
    reference = load_reference(args.reference) if args.reference else None
    nodes, work = load_surveys_and_work(args.surveys)
    if not nodes:
        raise UserError("the survey files hold no node")
    reference_work(reference, args.reference, work, " and ".join(args.surveys))
    rows, groups, known = analyze_nodes(nodes, args.threshold, reference)
    report = report_of(args, nodes, rows, groups, known, work)
    to_drain, withheld = drain_plan(rows, args.max_drain)
    # A split says more than a count of the nodes it flagged.
    withheld = split_groups(groups) or withheld
    if withheld:
        to_drain = []
    # The report names only drains that the controller will take.
    if args.drain:
        confirm_nodes(to_drain)
    report["drain"] = {"nodes": [r["node"] for r in to_drain], "withheld": withheld}
    # The files first: a reader of the table that leaves early (| head)
    # ends the printing, and must not take the report and chart with it.
    try:
        if args.json:
            write_whole(args.json, json.dumps(report, indent=1) + "\n", args.force)
        if args.chart:
            chart(rows, args.threshold, args.chart, args.force)
    except OSError as error:
        raise WriteError(f"cannot write {error.filename or 'a file'}: {why(error)}")
    print(table(rows))
    if withheld:
        say(PROG, withheld)
        return WITHHELD
    if not drain(to_drain, args.drain):
        return WRITE_FAILED
    return FLAGGED if any(r["verdicts"] != ["ok"] for r in rows.values()) else OK
