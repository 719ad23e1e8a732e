# SPDX-License-Identifier: BSD-3-Clause
"""Node survey: one Slurm job times every node of an allocation, and the
analysis flags the nodes that are slower than their like, compute a wrong
sum, were given fewer CPUs or never answered.

    salloc -N 64 largesum-tools survey run --out fleet.json
    sbatch -N 64 tools/survey.sbatch
    largesum-tools survey analyze fleet.json [--json report.json]
        [--chart nodes.png] [--reference report.json] [--threshold PCT] [--drain]
    largesum-tools survey check --reference report.json [--drain]
    largesum-tools survey simulate --nodes 256 --slow 5 --noise 1 [--json]

run: one srun step with one task per node of the allocation; each task runs
the console program (--program, or largesum on PATH) --repeat times on all
the CPUs Slurm gave it (or --threads N) and --repeat times on one, with
--json, each invocation under --timeout seconds; then the per-CPU screen
(--screen PATH, by default largesum_screen beside the program where it is
there, none to skip it) for --screen-seconds (default 10). The survey file
holds every record with the node it came from, and for a node that crashed,
hung or never started, the reason, from its exit status or from srun. No MPI.
Every node runs one kernel and share, those that a short step on the first
node chooses (--kernel K, LARGESUM_FMA_EIGHTHS=S), recorded with the terms,
threads, version and screen seconds as the file's work; a node whose program
refuses that kernel runs nothing and is unlike. A --program that is not an
executable file, an --out that exists (unless --force; a link never), or
--terms past the program's own most (its --help), --repeat past 10^6,
--threads past 16384, --timeout or --screen-seconds past 10^7, is refused
(2) before any job.

analyze: groups like nodes (CPU vendor, family, model, stepping and name,
logical CPUs, kernel and its share) and flags a node
  slow       its median is more than --threshold percent (default 3) above
             its group's median, and outside the group: modified z-score
             0.6745 (x - median) / MAD above 3.5 in groups of 5 nodes or
             more, a one-sided rank test (p < 0.01) of its runs against the
             rest of the group in smaller ones, or against --reference;
  wrong      a one-core sum differs in any bit from the fixed order's,
             computed here, or an all-core sum from the exact sum of the
             order's block sums by more than adding them in any order
             allows (no vote: a tie or a split fleet cannot mislead it),
             or its screen named a CPU (the CPU and its core in the reason);
  placement  it was allowed fewer CPUs than its group, or two threads of a
             run shared a CPU;
  missing    no complete runs, with the reason;
  inconclusive  more than --threshold above the rest of a small group, with
             too few runs for the rank test to reach p < 0.01 (two nodes
             need 5 runs each); reported, never drained;
  unlike     its program refused the survey's kernel (its CPU lacks it);
             never drained.
Surveys of unlike work (terms, threads and their binding, kernel, share,
version or screen seconds), and a --reference of other work, are refused naming both sides;
older files are held on what they give (docs/survey.md). A group that
splits in two (a quarter or more of its nodes, and two, on each side, their
medians more than --threshold apart, with a clear gap) is a note on each
of its nodes and status 4. Differing governor, boost or microcode within a
group, and a node without the screen's report where others have one, are
notes. Counts, times and texts in the files past the bounds of
docs/survey.md (threads 16384, seconds 10^7, 100000 nodes, ...) are bad
input. It prints one table, writes the
report (--json; it is also a --reference) and the chart (--chart; an
existing file of either is kept unless --force, a link never), and
exits 0 when every node is ok, 3 when any is flagged, 4 when nothing may be
drained (a group split in two; every node, or more than half of a fleet of
4 or more, flagged alike: the survey or the program failed, not the nodes;
or more nodes to drain than --max-drain, a count or a percentage, default
10% and at least one), 1 when a file or standard output cannot be written or a Python
library it needs is missing (SciPy for groups under 5 nodes, Matplotlib
for --chart), 2 on bad input. Without --drain it prints the scontrol lines
that would drain the flagged nodes, their names not yet asked of Slurm's
controller (run by hand, a NodeSet's name drains every node of it: let
--drain run them); with it, runs them and says how each
ended, each tried whatever the one before did (the reason one line of at
most 300 characters). A drain acts on one node: a node name is letters,
digits and . _ - (never ALL, a host list or a newline after it), one node
to Slurm's controller (scontrol show node; not a NodeSet) before any is
drained, and in its survey's job (job_nodes, which run records), or it is
bad input (2) and nothing is drained.

check: this node alone against the groups of an earlier report (analyze
--json), for Slurm's HealthCheckProgram: --repeat (11) runs on all CPUs and
on one at the report's size, each set under --timeout seconds (20); one
line, and status 0 when the node is ok, 3 when it is flagged (with --drain
it drains itself), 2 when the report has no group like it, the program
is not an executable file, fails by itself here or refuses the group's
kernel (drained by none of these), runs other work than the report's
(--threads, OMP_PROC_BIND or OMP_PLACES, or another program version), or
its node (SLURMD_NODENAME, else the host name) is not one node's name, or
with --drain not this host's node in Slurm (its NodeHostName or NodeAddr),
checked before any run.

simulate: the analysis's rule on drawn fleets of --nodes like nodes, --runs
(15) runs each with --noise percent run-to-run noise (a Student t fitted to
runs measured on the Zen 5 machine), one node --slow percent slower and one
with a flipped bit in a sum, --trials times: the rate at which the slow node
is flagged and the rate at which a sound node is (false alarms per sound
node), and the same for the sums; --slow-nodes K puts K nodes --slow, and
split_rate is the share of fleets the split rule withholds. --nodes takes
at most 100000, --runs 1000, --trials 100000, --nodes times --runs 10^7. --survey-out writes one such fleet as a
survey file, to time the analysis on it (an existing file is kept unless
--force, a link never).

Every output is written whole (a new file renamed over the old) or not at
all, an interrupt leaving no temporary; a character device or a FIFO is
written in place.
"""
import argparse
from typing import Any, Callable, Dict, List

from ..common import ArgumentParser
from ..survey import PROG
from ..survey.analysis import analyze
from ..survey.check import check
from ..survey.collect import run
from ..survey.drain import max_drain_value
from ..survey.simulate import simulate

SUMMARY = "time every node of a Slurm allocation, flag and drain the odd ones"


def count(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("takes 1 or more")
    return value


def seed(text: str) -> int:
    """--seed: what NumPy's generator takes, a whole number from 0."""
    value = int(text)
    if not 0 <= value < 2 ** 128:
        raise argparse.ArgumentTypeError("takes a whole number from 0 to 2^128 - 1")
    return value


def threads(text: str) -> Any:
    return "all" if text == "all" else count(text)


def node_options(parser: argparse.ArgumentParser, repeat: int, timeout: int) -> None:
    """What runs on a node: run and check differ only in their defaults."""
    parser.add_argument("--repeat", type=count, default=repeat, metavar="R")
    parser.add_argument("--timeout", type=count, default=timeout, metavar="S")
    parser.add_argument("--threads", type=threads, default="all", metavar="all|N")
    parser.add_argument("--program", metavar="PATH")
    parser.add_argument("--screen", metavar="PATH|none",
                        help="the per-CPU screen to run after the runs (default: largesum_screen "
                        "beside the program, where it is)")
    parser.add_argument("--screen-seconds", type=count, default=10, metavar="S")


def verdict_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--threshold", type=float, default=3.0, metavar="PCT")
    parser.add_argument("--drain", action="store_true")


def parse(argv: List[str]) -> argparse.Namespace:
    parser = ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="time every node of the allocation")
    r.add_argument("--out", required=True, metavar="FILE")
    r.add_argument("--force", action="store_true", help="replace an existing --out file")
    node_options(r, repeat=15, timeout=600)
    r.add_argument("--terms", type=count, default=100_000_000, metavar="N")
    a = sub.add_parser("analyze", help="flag the nodes of one or more surveys")
    a.add_argument("surveys", nargs="+", metavar="FILE")
    a.add_argument("--json", metavar="OUT")
    a.add_argument("--chart", metavar="OUT.png")
    a.add_argument("--force", action="store_true", help="replace an existing --json or --chart file")
    a.add_argument("--reference", metavar="REF")
    a.add_argument("--max-drain", type=max_drain_value, default="10%", metavar="N|P%")
    verdict_options(a)
    c = sub.add_parser("check", help="this node against a report, for HealthCheckProgram")
    c.add_argument("--reference", required=True, metavar="REF")
    node_options(c, repeat=11, timeout=20)
    verdict_options(c)
    m = sub.add_parser("simulate", help="the analysis's power on simulated fleets")
    m.add_argument("--nodes", type=count, default=256, metavar="N")
    m.add_argument("--slow", type=float, default=5.0, metavar="PCT")
    m.add_argument("--slow-nodes", type=count, default=1, metavar="K",
                   help="how many nodes are --slow (default 1)")
    m.add_argument("--noise", type=float, default=1.0, metavar="PCT")
    m.add_argument("--runs", type=count, default=15, metavar="R")
    m.add_argument("--trials", type=count, default=200, metavar="T")
    m.add_argument("--threshold", type=float, default=3.0, metavar="PCT")
    m.add_argument("--seed", type=seed, default=1)
    m.add_argument("--json", action="store_true")
    m.add_argument("--survey-out", metavar="FILE", help="write one simulated fleet as a survey")
    m.add_argument("--force", action="store_true", help="replace an existing --survey-out file")
    m.add_argument("--check", action="store_true",
                   help="check's rates instead, exact from the noise model, at 0.5, 1 and 2%% noise")
    return parser.parse_args(argv)


# The survey's subcommands, each the job of a module of its own.
SUBCOMMANDS: Dict[str, Callable[[argparse.Namespace], int]] = {
    "run": run, "analyze": analyze, "check": check, "simulate": simulate}


def main(argv: List[str]) -> int:
    args = parse(argv)
    return SUBCOMMANDS[args.command](args)
