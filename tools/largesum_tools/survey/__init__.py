# SPDX-License-Identifier: BSD-3-Clause
"""The node survey, by job: collect (the Slurm step and the per-node task,
node_task.sh), inputs (survey files and reports), order (the fixed order's
right sums), rules (the verdicts), analysis (groups, table, chart), drain,
check (one node, for HealthCheckProgram) and simulate."""
import re
from typing import Any, Dict

FORMAT = "largesum-survey/1"
REPORT_FORMAT = "largesum-survey-report/1"
# A node's two run sets: on all the CPUs it was given, and on one.
KINDS = ("all", "one")
# The one-thread sum of the fixed order is the same bits on every machine,
# compiler and kernel: these are it (largesum --terms N --json), as order_sum
# computes them too; the simulation takes the last.
KNOWN_ONE_CORE_SUMS: Dict[int, str] = {
    10_000: "0x1.a513d881ef169p+0",
    1_000_000: "0x1.a51a555e39726p+0",
    100_000_000: "0x1.a51a65fb49548p+0",
}
TWO_THREAD_SUM = 1.6449340568352904  # 10^8 terms on two threads
# Node names go into scontrol's command line and the report: what Slurm
# allows in a host name, whole (no newline after it), and never ALL in any
# case, which scontrol update takes for every node. Host lists (brackets,
# commas, spaces) are outside these characters; a NodeSet's name is not,
# and only the controller tells it from a node's (drain.node_record).
NODE_NAME = re.compile(r"(?!(?i:all)\Z)[A-Za-z0-9][A-Za-z0-9._-]{0,254}\Z")
PROG = "largesum-tools survey"


def is_node_name(name: Any) -> bool:
    """Whether `name` is one node's name to Slurm, by its text alone."""
    return isinstance(name, str) and NODE_NAME.fullmatch(name) is not None


def kind_text(kind: str) -> str:
    """A run set in words."""
    return "all CPUs" if kind == "all" else "one CPU"
