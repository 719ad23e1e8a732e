# SPDX-License-Identifier: BSD-3-Clause
"""Which flagged nodes may be drained, and draining them with scontrol: a
failure of the survey or the program, which flags a fleet alike, drains
nobody, nor does a call that would take out more than --max-drain."""
import argparse
import math
import re
import shlex
import subprocess
from typing import Any, Dict, List, Optional, Tuple

from ..common import WriteError, why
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


def drain_command(row: Dict[str, Any]) -> List[str]:
    reason = "largesum: " + row["reasons"][0] if row["reasons"] else "largesum: flagged"
    return ["scontrol", "update", f"NodeName={row['node']}", "State=DRAIN", f"Reason={reason}"]


def drain(to_drain: List[Dict[str, Any]], execute: bool) -> bool:
    """Drains the rows' nodes (with --drain) or prints the scontrol lines
    that would; whether every scontrol that ran succeeded."""
    ok = True
    for row in to_drain:
        command = drain_command(row)
        if not execute:
            print(" ".join(shlex.quote(w) for w in command))
            continue
        try:
            done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        except OSError as error:
            raise WriteError(f"cannot run scontrol: {why(error)}")
        print(f"{row['node']}: drained" if done.returncode == 0 else
              f"{row['node']}: scontrol ended with status {done.returncode}: {done.stderr.strip()}")
        ok = ok and done.returncode == 0
    return ok
