# SPDX-License-Identifier: BSD-3-Clause
"""Which flagged nodes may be drained, and draining them with scontrol: a
failure of the survey or the program, which flags a fleet alike, drains
nobody, nor does a call that would take out more than --max-drain, nor one
naming anything Slurm's controller does not know as exactly one node."""
import argparse
import math
import re
import shlex
import subprocess
from typing import Any, Dict, List, Optional, Tuple

from ..common import UserError, why
from . import is_node_name
from .rules import DRAINED

# A run in which this share of a fleet (of SAME_FLEET nodes or more), or the
# whole of a smaller one, is flagged the same way failed itself.
SAME_SHARE = 0.5
SAME_FLEET = 4


def drain_plan(rows: Dict[str, Dict[str, Any]], max_drain: str
               ) -> Tuple[List[Dict[str, Any]], Optional[str]]:
    """The rows to drain, or none and why: a verdict that every node, or more
    than half of a fleet of four or more, shares is the run's or the
    program's failure (a wrong --program, unlike work), not the nodes'; and
    more nodes than --max-drain allows are taken out by nobody at once."""
    to_drain = [r for r in rows.values() if any(v in DRAINED for v in r["verdicts"])]
    fleet = len(rows)
    for verdict in DRAINED:
        same = sum(verdict in r["verdicts"] for r in rows.values())
        if fleet >= 2 and (same == fleet or (fleet >= SAME_FLEET and same > SAME_SHARE * fleet)):
            return [], (f"{same} of {fleet} nodes are {verdict}: a failure of the survey or the "
                        f"program, not of the nodes; nothing drained")
    budget = drain_budget(max_drain, fleet)
    if len(to_drain) > budget:
        return [], (f"{len(to_drain)} nodes flagged, more than --max-drain {max_drain} allows "
                    f"({budget} of {fleet}): nothing drained")
    return to_drain, None


def drain_budget(max_drain: str, fleet: int) -> int:
    """How many of `fleet` nodes --max-drain (N, or P%) lets one call drain;
    a percentage above 0 lets a small cluster drain its one bad node."""
    if max_drain.endswith("%"):
        share = float(max_drain[:-1]) / 100
        return max(1, math.floor(share * fleet)) if share > 0 else 0
    return int(max_drain)


def max_drain_value(text: str) -> str:
    """--max-drain: a count, or a percentage of the fleet."""
    match = re.fullmatch(r"(\d{1,6})(%?)", text) or re.fullmatch(r"(\d{1,3}(?:\.\d+)?)(%)", text)
    if not match or (match.group(2) and float(match.group(1)) > 100):
        raise argparse.ArgumentTypeError("takes a count (2) or a percentage of the fleet (10%)")
    return text


# Slurm keeps a reason whole and shows it in sinfo: a few hundred characters
# on one line say why, and fit any command line (a node's problem text can
# be as long as its program's output).
REASON_CHARS = 300


def drain_reason(row: Dict[str, Any]) -> str:
    """The node's first reason as Reason=: printable, on one line, at most
    REASON_CHARS characters."""
    text = row["reasons"][0] if row["reasons"] else ""
    text = " ".join("".join(c if c.isprintable() else " " for c in text[:4 * REASON_CHARS]).split())
    reason = "largesum: " + (text or "flagged")
    return reason if len(reason) <= REASON_CHARS else reason[:REASON_CHARS - 3] + "..."


def drain_command(row: Dict[str, Any]) -> List[str]:
    return ["scontrol", "update", f"NodeName={row['node']}", "State=DRAIN",
            f"Reason={drain_reason(row)}"]


def record_fields(line: str) -> Dict[str, str]:
    """A `scontrol -o show node` line's KEY=VALUE fields; the first of each
    key, as a Reason (last) may hold any text."""
    fields: Dict[str, str] = {}
    for match in re.finditer(r"(?:^|\s)([A-Za-z]+)=(\S*)", line):
        fields.setdefault(match.group(1), match.group(2))
    return fields


def node_record(name: str) -> Tuple[Optional[Dict[str, str]], str]:
    """The controller's one record of the node `name`, or None and why not:
    a name it does not know, or takes for more than one node (ALL, a host
    list, a NodeSet's name, which scontrol show hostnames leaves as it is),
    or a scontrol that cannot answer."""
    if not is_node_name(name):
        return None, "not a node name (letters, digits and . _ - only, not ALL)"
    try:
        done = subprocess.run(["scontrol", "-o", "show", "node", name], capture_output=True,
                              text=True, errors="replace", stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return None, f"cannot run scontrol: {why(error) if isinstance(error, OSError) else error}"
    lines = done.stdout.splitlines()
    records = [record_fields(line) for line in lines if line.startswith("NodeName=")]
    if done.returncode == 0 and [r.get("NodeName") for r in records] == [name]:
        return records[0], ""
    # What scontrol said: "Node X not found" on its output, else its last
    # error (the fatal one, where it cannot reach the controller).
    said = next((line.strip() for line in lines if line.strip() and not line.startswith("NodeName=")),
                (done.stderr.strip().splitlines() or [""])[-1])
    names = ",".join(r.get("NodeName", "?") for r in records)
    return None, ("Slurm's controller does not confirm it as one node"
                  + (f" (it names {names[:120]})" if len(records) > 1 else "")
                  + (f": {said[:200]}" if said else ""))


def drain_one(row: Dict[str, Any]) -> bool:
    """Drains one node and says how it ended; whether scontrol succeeded."""
    node = row["node"]
    try:
        done = subprocess.run(drain_command(row), capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"{node}: cannot run scontrol: {why(error) if isinstance(error, OSError) else error}")
        return False
    said = " ".join(done.stderr.split())[:300]
    print(f"{node}: drained" if done.returncode == 0 else
          f"{node}: scontrol ended with status {done.returncode}: {said}")
    return done.returncode == 0


def drain(to_drain: List[Dict[str, Any]], execute: bool) -> bool:
    """Drains the rows' nodes (with --drain) or prints the scontrol lines
    that would; whether every scontrol that ran succeeded. Each name must
    be one node to the controller before any is drained (bad input
    otherwise), so that the budget counted nodes; then each drain is tried,
    whatever the one before it did."""
    if not execute:
        for row in to_drain:
            print(" ".join(shlex.quote(w) for w in drain_command(row)))
        return True
    confirm_nodes(to_drain)
    return all([drain_one(row) for row in to_drain])


def confirm_nodes(to_drain: List[Dict[str, Any]]) -> None:
    """Refuses (bad input, nothing drained) any row whose name the
    controller does not confirm as exactly one node."""
    for row in to_drain:
        record, problem = node_record(row["node"])
        if record is None:
            shown = row["node"] if is_node_name(row["node"]) else repr(row["node"][:60])
            raise UserError(f"{shown}: {problem}; nothing drained")
