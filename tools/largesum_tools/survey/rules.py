# SPDX-License-Identifier: BSD-3-Clause
"""The survey's verdicts, each a named rule with what earns it, and the
groups of like nodes they judge within."""
import json
import math
import re
import statistics
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from ..common import library
from ..records import member
from . import KINDS, kind_text
from .order import Sums

Z_LIMIT = 3.5
SMALL_GROUP = 5
RANK_P = 0.01
# A group splits in two where a cut of its sorted medians leaves at least
# SPLIT_SHARE of its nodes (and two) on each side, the upper side's median
# more than the threshold above the lower's, and a gap at the cut wider than
# SPLIT_GAP robust spreads (1.4826 MAD) of either side: half a fleet slow
# hides in the MAD, and a verdict on either half would be a guess.
SPLIT_SHARE = 0.25
SPLIT_GAP = 3.0


@dataclass(frozen=True)
class Verdict:
    """A verdict on a node: its name in the table and report, whether it may
    take the node out, and what earns it."""

    name: str
    drains: bool
    meaning: str


VERDICTS = (
    Verdict("slow", True, "median above --threshold percent over its group's, and outside the group "
            "(modified z-score, or a rank test in small groups, or against the reference)"),
    Verdict("wrong", True, "a one-core sum not the fixed order's bits, an all-core sum farther "
            "from the exact sum of the block sums than any order of adding them allows, or a CPU "
            "that the per-CPU screen named"),
    Verdict("placement", True, "allowed fewer CPUs than its group, or two bound threads on one CPU"),
    Verdict("missing", True, "no complete runs, with the reason"),
    Verdict("inconclusive", False, "above --threshold in a small group with too few runs for the "
            "rank test to reach its level: reported, never drained"),
    Verdict("unlike", False, "its CPU cannot run the kernel that the survey fixed for every node "
            "(the first node's): no runs, never drained; survey such nodes apart"),
)
VERDICT_NAMES = tuple(v.name for v in VERDICTS)
# What may take a node out; an inconclusive node is reported, never drained.
DRAINED = tuple(v.name for v in VERDICTS if v.drains)


def flag(row: Dict[str, Any], verdict: str, reason: str) -> None:
    """Gives `row` the verdict (once) and the reason."""
    assert verdict in VERDICT_NAMES, verdict
    if verdict not in row["verdicts"]:
        row["verdicts"].append(verdict)
    row["reasons"].append(reason)


# The screen's line for each result a CPU got wrong (largesum_screen).
SCREEN_FAULT = re.compile(r"^FAULT: (CPU \d+ \([^)]*\)): ([^,]+),", re.M)


def judge_screen(row: Dict[str, Any], screen: Any) -> None:
    """The per-CPU screen's verdict: a CPU it named makes the node wrong,
    with the CPU, its core and the kernels in the reason. A screen that
    ended otherwise than sound or named (bad arguments, a signal, its
    timeout) says nothing of the node's CPUs: a note."""
    if not isinstance(screen, dict):
        return
    status, output = screen.get("status"), str(screen.get("output", ""))
    named: Dict[str, List[str]] = {}
    for cpu, kernel in SCREEN_FAULT.findall(output):
        named.setdefault(cpu, []).append(kernel)
    if status == 3 and named:
        for cpu, kernels in named.items():
            more = f" and {len(kernels) - 1} more" if len(kernels) > 1 else ""
            flag(row, "wrong", f"the screen named {cpu}: {kernels[0]}{more}")
    elif status != 0:
        row["notes"].append(f"the screen ended with status {status}: {output.strip()[-160:]}")


def machine_of(record: Any) -> str:
    """The machine part of a group: CPU and its count, as one line of text."""
    cpu = member(record, "machine", "cpu")
    cpu = cpu if isinstance(cpu, dict) else {}
    parts = [member(record, "machine", "cpu_model"), cpu.get("vendor"), cpu.get("family"),
             cpu.get("model"), cpu.get("stepping"),
             f"{member(record, 'machine', 'logical_cpus')} CPUs"]
    return " · ".join(str(p) for p in parts)


def work_of(record: Any) -> Tuple[Any, Any]:
    """The kernel and share that a record's runs ran."""
    return member(record, "kernel", "name"), member(record, "kernel", "fma_eighths")


def group_of(record: Any) -> str:
    """What like nodes share, as one line of text: the machine and the work."""
    kernel, eighths = work_of(record)
    return f"{machine_of(record)} · {kernel} · {eighths}/8"


def modified_z(x: float, middle: float, mad: float, mean_ad: float) -> float:
    """0.6745 (x - median) / MAD; where MAD is 0, the mean absolute deviation
    stands in (Iglewicz and Hoaglin), and where that is 0 too, any distance
    is infinitely far."""
    if mad > 0:
        return 0.6745 * (x - middle) / mad
    if mean_ad > 0:
        return (x - middle) / (1.253314 * mean_ad)
    return 0.0 if x == middle else math.copysign(math.inf, x - middle)


def rank_p(mine: List[float], others: List[float]) -> float:
    """One-sided Mann-Whitney U: the chance that runs as slow as `mine` come
    from the same spread as `others`."""
    mannwhitneyu = library("scipy.stats", "python3-scipy").mannwhitneyu
    if len(mine) < 2 or len(others) < 2:
        return 1.0
    return float(mannwhitneyu(mine, others, alternative="greater").pvalue)


def speed_rule(runs: Dict[Any, List[float]], medians: Dict[Any, float], threshold: float,
               ref: Optional[Dict[str, Any]] = None) -> Tuple[Dict[Any, Tuple[Any, ...]], float, float]:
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
    judged: Dict[Any, Tuple[Any, ...]] = {}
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


def lowest_rank_p(mine: int, others: int) -> float:
    """The smallest p that a one-sided rank test of `mine` runs against
    `others` can give: all of them slower, 1 / C(mine + others, mine)."""
    return 1.0 / math.comb(mine + others, mine) if mine and others else 1.0


def runs_for_rank_test(nodes: int) -> int:
    """The fewest runs per node for which a node of a group of `nodes` can
    be found slower at p < RANK_P."""
    runs = 2
    while lowest_rank_p(runs, runs * (nodes - 1)) >= RANK_P:
        runs += 1
    return runs


def split_of(medians: Dict[Any, float], threshold: float) -> Optional[str]:
    """Where a group's medians fall in two (SPLIT_SHARE, SPLIT_GAP), in
    words; None where they do not. The cut is the widest gap that leaves
    enough nodes on each side, so one slow node never splits a group."""
    values = sorted(medians.values())
    least = max(2, math.ceil(SPLIT_SHARE * len(values)))
    cuts = range(least, len(values) - least + 1)
    if not cuts:
        return None
    cut = max(cuts, key=lambda i: values[i] - values[i - 1])
    low, high = values[:cut], values[cut:]
    low_middle, high_middle = statistics.median(low), statistics.median(high)
    spread = 1.4826 * max(statistics.median(abs(v - m) for v in side)
                          for side, m in ((low, low_middle), (high, high_middle)))
    apart = 100.0 * (high_middle / low_middle - 1.0) if low_middle > 0 else 0.0
    if apart <= threshold or high[0] - low[-1] <= SPLIT_GAP * spread:
        return None
    return f"{len(high)} of its {len(values)} nodes {apart:.1f}% slower than the other {len(low)}"


def judge_speed(rows: Dict[str, Dict[str, Any]], group: str, members: List[str], work: Tuple[Any, Any],
                threshold: float, reference: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    """The slow and inconclusive verdicts of one group's nodes, on each run
    set; returns the group's figures for the report, with the work that a
    later check of one node runs to be held to this group."""
    kernel, eighths = work
    figures: Dict[str, Any] = {"nodes": members, "kernel": kernel, "fma_eighths": eighths}
    for kind in KINDS:
        with_runs = [n for n in members if kind in rows[n]["median_s"]]
        if not with_runs:
            continue
        ref = member(reference, "groups", group, kind) if reference else None
        judged, middle, mad = speed_rule(
            {n: [r["seconds"] for r in rows[n]["records"][kind]["records"]] for n in with_runs},
            {n: rows[n]["median_s"][kind] for n in with_runs}, threshold, ref)
        figures[kind] = {"median_s": middle, "mad_s": mad, "from_reference": bool(ref)}
        split = split_of({n: rows[n]["median_s"][kind] for n in with_runs}, threshold)
        if split:
            figures[kind]["split"] = split
            for n in with_runs:
                rows[n]["notes"].append(f"its group splits in two on {kind_text(kind)} ({split}): "
                                        "no node of it drained")
        for n, (percent, z, p, slow, how, unsure) in judged.items():
            row = rows[n]
            row["percent"][kind] = percent
            if z is not None:
                row["z"][kind] = z
            if p is not None:
                row["p"][kind] = p
            if unsure or slow:
                flag(row, "inconclusive" if unsure else "slow",
                     f"{percent:.1f}% slower than {how} on {kind_text(kind)}")
    if len(members) == 1 and not reference:
        rows[members[0]]["notes"].append("alone in its group: no speed verdict")
    return figures


def check_sums(rows: Dict[str, Dict[str, Any]], members: List[str], sums: Sums) -> None:
    """Every run's sum of the group's nodes, against the order (Sums)."""
    for n in members:
        row = rows[n]
        bad = None
        for kind in KINDS:
            for i, r in enumerate(row["records"].get(kind, {}).get("records", [])):
                wrong, want = sums.check(r["sum"], r["terms"], r["threads"])
                if wrong and bad is None:
                    bad = (f"run {i + 1} on {kind_text(kind)}: sum "
                           f"{r['sum']!r} where {want!r} is right")
        if bad:
            flag(row, "wrong", bad)


def check_placement(rows: Dict[str, Dict[str, Any]], members: List[str], _sums: Sums) -> None:
    allowed: Dict[str, int] = {}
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
            flag(row, "placement", why)


def check_settings(rows: Dict[str, Dict[str, Any]], members: List[str], _sums: Sums) -> None:
    """Governor, boost and microcode that differ from the rest of the group."""
    for key, path in (("governor", ("machine", "governor")), ("boost", ("machine", "boost")),
                      ("microcode", ("machine", "cpu", "microcode"))):
        values: Dict[str, Any] = {}
        for n in members:
            recs = [r for k in KINDS for r in rows[n]["records"].get(k, {}).get("records", [])]
            if recs:
                values[n] = member(recs[0], *path)
        if len(set(map(json.dumps, values.values()))) > 1:
            usual = statistics.mode(json.dumps(v) for v in values.values())
            for n, v in values.items():
                if json.dumps(v) != usual:
                    rows[n]["notes"].append(f"{key} {json.dumps(v)} where the group has {usual}")


def check_screens(rows: Dict[str, Dict[str, Any]], members: List[str], _sums: Sums) -> None:
    """A node without the screen's report where others of its group have one:
    its screen never ran or never came back, which says nothing either way."""
    screened = [n for n in members if rows[n].get("screened")]
    if screened:
        for n in members:
            if not rows[n].get("screened"):
                rows[n]["notes"].append(f"no screen report, where {len(screened)} of its group "
                                        "have one")


# The rules judged within each group after its speed, in this order: each
# takes the group's rows and members, and the sums computed so far.
GROUP_RULES = (check_sums, check_placement, check_settings, check_screens)
