# SPDX-License-Identifier: BSD-3-Clause
"""The survey's inputs: survey files (collect's output) and reports (an
earlier analysis, the reference of later ones), each checked before use."""
from typing import Any, Dict, List

from ..common import UserError
from ..files import read_json
from ..records import check_format, finite, positive_normal, short
from . import FORMAT, KINDS, NODE_NAME, REPORT_FORMAT, kind_text


def load_surveys(paths: List[str]) -> Dict[str, Any]:
    """Every node of the survey files: {node: entry}; a node in two files,
    or a file that is no survey, is bad input."""
    nodes: Dict[str, Any] = {}
    sizes: Dict[int, str] = {}
    for path in paths:
        survey = read_json(path)
        if not isinstance(survey, dict) or survey.get("format") != FORMAT:
            raise UserError(f"{path}: not a survey file (format {FORMAT})")
        if not isinstance(survey.get("nodes"), dict):
            raise UserError(f"{path}: no \"nodes\" object")
        for node, entry in survey["nodes"].items():
            if not NODE_NAME.match(node):
                raise UserError(f"{path}: {node[:60]!r} is not a node name")
            if node in nodes:
                raise UserError(f"{path}: node {node} is in another survey file too")
            nodes[node] = check_entry(path, node, entry)
            for kind, run_set in nodes[node]["runs"].items():
                for r in run_set.get("records", []):
                    sizes.setdefault(r["terms"], f"{path}: {node}'s runs on {kind_text(kind)}")
    # Times of unlike work are not held against each other.
    if len(sizes) > 1:
        (a, where_a), (b, where_b) = sorted(sizes.items())[:2]
        raise UserError(f"unlike work: {a} terms in {where_a}, {b} terms in {where_b}")
    return nodes


def check_entry(path: str, node: str, entry: Any) -> Dict[str, Any]:
    where = f"{path}: {node}"
    if not isinstance(entry, dict) or not isinstance(entry.get("runs"), dict):
        raise UserError(f"{where}: no \"runs\" object")
    if entry.get("problem") is not None and not isinstance(entry["problem"], str):
        raise UserError(f"{where}: problem is not text")
    screen = entry.get("screen")
    if screen is not None and not (isinstance(screen, dict) and isinstance(screen.get("output"), str)
                                   and (screen.get("status") is None or
                                        (isinstance(screen["status"], int)
                                         and not isinstance(screen["status"], bool)))):
        raise UserError(f"{where}: screen is not a status and an output")
    for kind, run in entry["runs"].items():
        if kind not in KINDS or not isinstance(run, dict) or not isinstance(run.get("records"), list):
            raise UserError(f"{where}: runs.{kind} is not a run set with records")
        for i, record in enumerate(run["records"]):
            try:
                check_format(record)
            except UserError as error:
                raise UserError(f"{where}: runs.{kind}.records[{i}]: {error}")
            for key in ("seconds", "sum"):
                if not finite(record.get(key)) or (key == "seconds" and record[key] < 0):
                    raise UserError(f"{where}: runs.{kind}.records[{i}]: {key} "
                                    f"{short(record.get(key))} is not a number")
            for key in ("threads", "terms"):
                value = record.get(key)
                if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                    raise UserError(f"{where}: runs.{kind}.records[{i}]: {key} is not a count")
    return entry


def load_reference(path: str) -> Dict[str, Any]:
    """A report of an earlier analysis, whose groups' medians and MADs later
    nodes are held against."""
    reference = read_json(path)
    if not isinstance(reference, dict) or reference.get("format") != REPORT_FORMAT \
            or not isinstance(reference.get("groups"), dict):
        raise UserError(f"{path}: not a survey report (format {REPORT_FORMAT})")
    for group, figures in reference["groups"].items():
        for kind in KINDS:
            f = figures.get(kind) if isinstance(figures, dict) else None
            if f is not None and not (isinstance(f, dict) and positive_normal(
                    f.get("median_s")) and finite(f.get("mad_s")) and f["mad_s"] >= 0):
                raise UserError(f"{path}: groups.{group[:40]}.{kind} has no median_s and mad_s")
    terms = reference.get("terms")
    if isinstance(terms, bool) or not isinstance(terms, int) or terms < 1:
        raise UserError(f"{path}: terms is not a count above 0")
    return reference
