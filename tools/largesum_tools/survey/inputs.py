# SPDX-License-Identifier: BSD-3-Clause
"""The survey's inputs: survey files (collect's output) and reports (an
earlier analysis, the reference of later ones), each checked before use."""
from typing import Any, Dict, List, Optional, Tuple

from ..common import UserError
from ..files import read_json
from ..records import check_format, finite, member, positive_normal, short
from . import FORMAT, KINDS, REPORT_FORMAT, is_node_name, kind_text

# What a file may ask of the analysis, checked before anything is built from
# it (docs/survey.md): the order's sums take a block per thread, the medians
# a list per run set, and statistics.fmean overflows past 1e308.
MAX_THREADS = 16384          # LARGESUM_MAX_THREADS
MAX_TERMS = 2**63 - 1        # the program's int64
MAX_RUNS = 1_000_000         # largesum --repeat's most
MAX_NODES = 100_000
MAX_SECONDS = 1e7            # about 116 days
MAX_TEXT = 1 << 20           # a problem's or a screen's text, in characters
# The settings two surveys (or a survey and its reference) must share to be
# held against each other: the runs' size, their threads and binding, kernel
# and share, the program's version and the screen's seconds (None: no screen).
WORK_KEYS = ("terms", "threads", "proc_bind", "places", "kernel", "fma_eighths", "version",
             "screen_seconds")


def load_surveys(paths: List[str]) -> Dict[str, Any]:
    """Every node of the survey files: {node: entry}; a node in two files,
    or a file that is no survey, is bad input."""
    return load_surveys_and_work(paths)[0]


def load_surveys_and_work(paths: List[str]) -> Tuple[Dict[str, Any], Dict[str, Any]]:
    """Every node of the survey files and the work they all did; files of
    unlike work are bad input, naming both sides."""
    nodes: Dict[str, Any] = {}
    sizes: Dict[Tuple[str, Any], str] = {}
    works: List[Tuple[Dict[str, Any], str]] = []
    for path in paths:
        survey = read_json(path)
        if not isinstance(survey, dict) or survey.get("format") != FORMAT:
            raise UserError(f"{path}: not a survey file (format {FORMAT})")
        if not isinstance(survey.get("nodes"), dict):
            raise UserError(f"{path}: no \"nodes\" object")
        if len(nodes) + len(survey["nodes"]) > MAX_NODES:
            raise UserError(f"{path}: more than {MAX_NODES} nodes in the surveys")
        works.append((file_work(path, survey), path))
        for node, entry in survey["nodes"].items():
            if not is_node_name(node):
                raise UserError(f"{path}: node {node[:60]!r} is not one node's name (letters, "
                                f"digits and . _ - only, not ALL)")
            if node in nodes:
                raise UserError(f"{path}: node {node} is in another survey file too")
            nodes[node] = check_entry(path, node, entry)
            for kind, run_set in nodes[node]["runs"].items():
                for r in run_set.get("records", []):
                    where = f"{path}: {node}'s runs on {kind_text(kind)}"
                    sizes.setdefault(("terms", r["terms"]), where)
                    version = member(r, "version")
                    sizes.setdefault(("version", version if isinstance(version, str) else None), where)
        held_by_job(path, survey)
    # Times of unlike work are not held against each other.
    for key in ("terms", "version"):
        seen = sorted((v, where) for (k, v), where in sizes.items() if k == key and v is not None)
        if len({v for v, _ in seen}) > 1:
            (a, where_a), (b, where_b) = seen[0], next(s for s in seen if s[0] != seen[0][0])
            raise UserError(f"unlike work: {work_text(key, a)} in {where_a}, "
                            f"{work_text(key, b)} in {where_b}")
    work = dict(works[0][0]) if works else {}
    for other, path in works[1:]:
        same_work(work, works[0][1], other, path)
        work.update(other)
    for (key, value) in sizes:
        if value is not None:
            work.setdefault(key, value)
    return nodes, work


def held_by_job(path: str, survey: Dict[str, Any]) -> None:
    """Refuses a survey with a node outside its job's node list (job_nodes,
    which survey run takes from Slurm): no other node is its to drain. An
    older file gives no list; its names are held to Slurm's controller when
    drained, as every name is."""
    held = survey.get("job_nodes")
    if held is None:
        return
    if not isinstance(held, list) or not all(is_node_name(n) for n in held):
        raise UserError(f"{path}: job_nodes is not a list of node names")
    outside = sorted(set(survey["nodes"]) - set(held))
    if outside:
        raise UserError(f"{path}: node {outside[0]} is not among the nodes of its job "
                        f"{short(survey.get('job'))}")


def work_text(key: str, value: Any) -> str:
    """A work setting in words: "10000 terms", "threads 'all'"."""
    return f"{value} terms" if key == "terms" else f"{key} {value!r}"


def same_work(mine: Dict[str, Any], where: str, theirs: Dict[str, Any], there: str) -> None:
    """Refuses two works that differ in a setting both give; one that a file
    does not give (older surveys) is not held against it."""
    for key in WORK_KEYS:
        if key in mine and key in theirs and mine[key] != theirs[key]:
            raise UserError(f"unlike work: {work_text(key, mine[key])} in {where}, "
                            f"{work_text(key, theirs[key])} in {there}")


def file_work(path: str, survey: Dict[str, Any]) -> Dict[str, Any]:
    """The work a survey file says its runs did: its "work" object (survey
    run writes one), else its "terms" and "threads" (older files, whose
    nodes each chose their kernel and share)."""
    given = survey.get("work")
    if given is None:
        given = {k: survey[k] for k in ("terms", "threads") if k in survey}
    return checked_work(path, given)


def checked_work(path: str, work: Any) -> Dict[str, Any]:
    """A work object, each setting of its own type and within its bounds."""
    if not isinstance(work, dict):
        raise UserError(f"{path}: work is not an object")
    checks = {"terms": lambda v: count_within(v, 0, MAX_TERMS),
              "threads": lambda v: v == "all" or (isinstance(v, str) and v.isdigit()
                                                  and len(v) <= 5 and 1 <= int(v) <= MAX_THREADS),
              "proc_bind": lambda v: isinstance(v, str) and len(v) <= 256,
              "places": lambda v: isinstance(v, str) and len(v) <= 256,
              "kernel": lambda v: v is None or (isinstance(v, str) and 0 < len(v) <= 64),
              "fma_eighths": lambda v: v is None or count_within(v, 0, 8),
              "version": lambda v: v is None or (isinstance(v, str) and len(v) <= 64),
              "screen_seconds": lambda v: v is None or count_within(v, 1, int(MAX_SECONDS))}
    for key in WORK_KEYS:
        if key in work and not checks[key](work[key]):
            raise UserError(f"{path}: work's {key} {short(work[key])} is not a setting it takes")
    return {k: work[k] for k in WORK_KEYS if k in work}


def count_within(value: Any, lowest: int, highest: int) -> bool:
    return not isinstance(value, bool) and isinstance(value, int) and lowest <= value <= highest


def check_entry(path: str, node: str, entry: Any) -> Dict[str, Any]:
    where = f"{path}: {node}"
    if not isinstance(entry, dict) or not isinstance(entry.get("runs"), dict):
        raise UserError(f"{where}: no \"runs\" object")
    for key in ("problem", "refused"):
        if entry.get(key) is not None and not isinstance(entry[key], str):
            raise UserError(f"{where}: {key} is not text")
    screen = entry.get("screen")
    if screen is not None and not (isinstance(screen, dict) and isinstance(screen.get("output"), str)
                                   and (screen.get("status") is None or
                                        (isinstance(screen["status"], int)
                                         and not isinstance(screen["status"], bool)))):
        raise UserError(f"{where}: screen is not a status and an output")
    for key, text in (("problem", entry.get("problem")), ("refused", entry.get("refused")),
                      ("screen's output", (screen or {}).get("output"))):
        if text is not None and len(text) > MAX_TEXT:
            raise UserError(f"{where}: {key} is longer than {MAX_TEXT} characters")
    for kind, run in entry["runs"].items():
        if kind not in KINDS or not isinstance(run, dict) or not isinstance(run.get("records"), list):
            raise UserError(f"{where}: runs.{kind} is not a run set with records")
        if len(run["records"]) > MAX_RUNS:
            raise UserError(f"{where}: runs.{kind} has more than {MAX_RUNS} records")
        for i, record in enumerate(run["records"]):
            check_record(f"{where}: runs.{kind}.records[{i}]", record)
    return entry


def check_record(where: str, record: Any) -> None:
    """One run's record: the format, and the members the analysis computes
    with, each a number within its bound."""
    try:
        check_format(record)
    except UserError as error:
        raise UserError(f"{where}: {error}")
    for key in ("seconds", "sum"):
        value = record.get(key)
        if not finite(value) or (key == "seconds" and not 0 <= value <= MAX_SECONDS):
            raise UserError(f"{where}: {key} {short(value)} is not a number"
                            + (f" from 0 to {MAX_SECONDS:g}" if key == "seconds" else ""))
    for key, highest in (("threads", MAX_THREADS), ("terms", MAX_TERMS)):
        if not count_within(record.get(key), 0, highest):
            raise UserError(f"{where}: {key} is not a count from 0 to {highest}")


def load_reference(path: str) -> Dict[str, Any]:
    """A report of an earlier analysis, whose groups' medians and MADs later
    nodes are held against."""
    reference = read_json(path)
    if not isinstance(reference, dict) or reference.get("format") != REPORT_FORMAT \
            or not isinstance(reference.get("groups"), dict):
        raise UserError(f"{path}: not a survey report (format {REPORT_FORMAT})")
    if len(reference["groups"]) > MAX_NODES:
        raise UserError(f"{path}: more than {MAX_NODES} groups")
    for group, figures in reference["groups"].items():
        for kind in KINDS:
            f = figures.get(kind) if isinstance(figures, dict) else None
            if f is not None and not (isinstance(f, dict) and positive_normal(
                    f.get("median_s")) and finite(f.get("mad_s"))
                    and 0 <= f["mad_s"] <= MAX_SECONDS and f["median_s"] <= MAX_SECONDS):
                raise UserError(f"{path}: groups.{group[:40]}.{kind} has no median_s and mad_s")
    if not count_within(reference.get("terms"), 1, MAX_TERMS):
        raise UserError(f"{path}: terms is not a count from 1 to {MAX_TERMS}")
    # A report of before its work was recorded gives only its terms.
    reference["work"] = checked_work(path, reference.get("work", {"terms": reference["terms"]}))
    return reference


def reference_work(reference: Optional[Dict[str, Any]], path: Optional[str], work: Dict[str, Any],
                   where: str) -> None:
    """Refuses a reference of other work than the surveys'."""
    if reference is not None and path is not None:
        same_work(work, where, reference["work"], path)
