# SPDX-License-Identifier: BSD-3-Clause
"""The one entry point: largesum-tools COMMAND [ARGUMENTS]."""
import importlib
import os
import signal
import sys
from typing import Dict, List, Optional

from . import __version__
from .common import BAD_INPUT, ENDING, OK, UserError, run_main

# Every subcommand, by the module under commands/ that holds it. A module is
# imported only when its command runs: the charts' Matplotlib is not needed
# to drain a node.
COMMANDS = (
    ("survey", "survey", "time every node of a Slurm allocation, flag and drain the odd ones"),
    ("compare", "compare", "set builds and machines side by side from their records"),
    ("records", "records", "add a record from standard input to a file of records"),
    ("plot", "plot", "charts and tables of the sweep's (largesum_bench) JSON output"),
    ("cluster-bench", "cluster_bench", "the MPI path's overheads on the Slurm test cluster"),
    ("upstream-match", "upstream_match",
     "whether a failed test shows the upstream bug its label names"),
)


def usage() -> str:
    width = max(len(name) for name, _, _ in COMMANDS)
    lines = ["usage: largesum-tools COMMAND [ARGUMENTS]   (largesum-tools COMMAND --help)", "",
             "commands:"]
    lines += [f"  {name:<{width}}  {summary}" for name, _, summary in COMMANDS]
    return "\n".join(lines)


def main(arguments: Optional[List[str]] = None) -> int:
    """The command's status; its --help and --version, too, end as the
    commands do (one line and status 1 when standard output is full or
    closed)."""
    argv: List[str] = sys.argv[1:] if arguments is None else arguments
    modules = {name: module for name, module, _ in COMMANDS}
    known = bool(argv) and argv[0] in modules

    def command(arguments: List[str]) -> int:
        if not known:
            return top_level(argv, modules)
        # Imported inside run_main, which turns a missing library into one line.
        module = importlib.import_module(f".commands.{modules[argv[0]]}", __package__)
        status: int = module.main(arguments)
        return status
    status = run_main(f"largesum-tools {argv[0]}" if known else "largesum-tools", command, argv[1:])
    if arguments is None:
        # The work is done and its output flushed: a signal from here on ends
        # the process with 128 + the signal, not a traceback in Python's exit.
        for signum in ENDING:
            signal.signal(signum, lambda number, _: os._exit(128 + number))
    return status


def top_level(argv: List[str], modules: Dict[str, str]) -> int:
    """largesum-tools alone, with --help or --version, or with no command."""
    if not argv or argv[0] in ("-h", "--help"):
        print(usage(), file=sys.stdout if argv else sys.stderr)
        return OK if argv else BAD_INPUT
    if argv[0] == "--version":
        print(f"largesum-tools {__version__}")
        return OK
    raise UserError(f"no command {argv[0][:40]!r} (one of: {', '.join(modules)})")
