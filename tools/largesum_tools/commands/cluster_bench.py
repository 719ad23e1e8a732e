# SPDX-License-Identifier: BSD-3-Clause
"""Overheads of the MPI path, measured on the test cluster of this machine
(tools/slurm_cluster.sh): the reduction over TCP between two nodes against
shared memory on one, a job across two nodes against one on one node, and
Open MPI against MPICH. Both nodes share this machine's cores, so these
figures show overheads, not a cluster's speed.

    largesum-tools cluster-bench [--openmpi PROGRAM] [--mpich PROGRAM] [--terms N]
        [--repeat K] [--launches L] [--dir DIR] [--cluster tools/slurm_cluster.sh]

Each layout is launched L times with srun, each launch runs K timed runs;
the figures are the median over the launches of each launch's median of its
later runs (the first, with the runtimes' start-up, is left out), with the
launches' range beside it. Prints a Markdown table. A report it cannot read
or a bad argument ends it with one line and status 2; a table it cannot
write, with one line and status 1.
"""
import argparse
import os
import statistics
import subprocess
from typing import Any, Dict, List, Tuple

from ..common import ArgumentParser, UserError
from ..files import loads
from ..records import check_format, finite, short

SUMMARY = "the MPI path's overheads on the Slurm test cluster"
# The test cluster's script, in the source tree beside the package.
CLUSTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "slurm_cluster.sh")


def seconds_of(run: Any, key: str, where: str) -> float:
    value: Any = run.get(key) if isinstance(run, dict) else None
    if not finite(value) or value < 0:
        raise UserError(f"{where}: {key} {short(value)} is not a number of seconds")
    return float(value)


def read_report(text):
    """A largesum_mpi --json report: the median of the later runs' seconds and
    reduction seconds, and the first run's seconds."""
    try:
        report = loads(text)
    except (ValueError, RecursionError) as error:
        raise UserError(f"the report is not JSON: {error or 'nested too deep'}")
    try:
        check_format(report)
    except UserError as error:
        raise UserError(f"the report is {error}")
    later = report.get("repeats")
    if not isinstance(later, list) or not later:
        raise UserError("the report has no repeats (a non-empty list)")
    seconds = [seconds_of(r, "seconds", f"repeats[{i}]") for i, r in enumerate(later)]
    reduce = [seconds_of(r, "reduce_seconds", f"repeats[{i}]") for i, r in enumerate(later)]
    return statistics.median(seconds), statistics.median(reduce), seconds_of(
        report.get("first"), "seconds", "first")


def cluster(script: str, action: str, directory: str, *words: str, capture: bool = False) -> Any:
    return subprocess.run(["bash", script, action, directory, *words], check=False,
                          capture_output=capture, text=True, stdin=subprocess.DEVNULL)


def info(script: str, directory: str) -> Dict[str, str]:
    values = {}
    for line in cluster(script, "info", directory, capture=True).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = value
    return values


def network(flavor, where, values):
    """The settings that hold MPI to shared memory on one node, or to TCP on
    the link between two (MPICH's UCX reaches only a rank of the same node
    through shared memory)."""
    if flavor == "Open MPI":
        if where == "shared memory":
            return ["OMPI_MCA_pml=ob1", "OMPI_MCA_btl=vader,self"]
        return ["OMPI_MCA_pml=ob1", "OMPI_MCA_btl=tcp,self",
                "OMPI_MCA_btl_tcp_if_include=" + values["SUBNET"]]
    if where == "shared memory":
        return ["UCX_TLS=sm,self"]
    return ["UCX_TLS=tcp,sm,self", "UCX_NET_DEVICES=" + values["LINK"]]


def launch(script: str, directory: str, environment: List[str], srun: List[str], program: str,
           terms: int, repeat: int) -> Tuple[float, float, float]:
    words = ["env", *environment, "srun", "--immediate=60", *srun, program,
             "--terms", str(terms), "--repeat", str(repeat), "--json"]
    done = cluster(script, "run", directory, *words, capture=True)
    if done.returncode != 0:
        raise UserError(f"{' '.join(words)} ended with status {done.returncode}: {done.stderr.strip()}")
    try:
        return read_report(done.stdout)
    except UserError as error:
        raise UserError(f"{' '.join(words)}: {error}")


def summary(values, scale, digits):
    middle = statistics.median(values) * scale
    low, high = min(values) * scale, max(values) * scale
    return f"{middle:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


# The machine's cores: one node with them all, or two nodes with half each
# (--split-cores), every rank bound to its node's cores. Four ranks are two a
# core either way.
CLUSTERS = (
    (["1"], "shared memory", [("2 ranks, 1 node", ["-N", "1", "-n", "2"]),
                              ("4 ranks, 1 node", ["-N", "1", "-n", "4", "--overcommit"])]),
    (["2", "--split-cores"], "TCP", [("2 ranks, 2 nodes", ["-N", "2", "-n", "2"]),
                                     ("4 ranks, 2 nodes", ["-N", "2", "-n", "4", "--overcommit"])]),
)


def parse(argv: List[str]) -> argparse.Namespace:
    parser = ArgumentParser(prog="largesum-tools cluster-bench", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--openmpi", help="largesum_mpi built against Open MPI")
    parser.add_argument("--mpich", help="largesum_mpi built against MPICH")
    parser.add_argument("--terms", type=int, default=100_000_000)
    parser.add_argument("--repeat", type=int, default=41)
    parser.add_argument("--launches", type=int, default=3)
    parser.add_argument("--dir", default="build/cluster_bench", help="the cluster's folder")
    parser.add_argument("--cluster", default=CLUSTER, metavar="SCRIPT",
                        help="the test cluster's script (tools/slurm_cluster.sh)")
    return parser.parse_args(argv)


def programs_of(args: argparse.Namespace) -> List[Tuple[str, str]]:
    programs = [(name, path) for name, path in (("Open MPI", args.openmpi), ("MPICH", args.mpich))
                if path]
    if not programs:
        raise UserError("name at least one program: --openmpi PROGRAM or --mpich PROGRAM")
    for _, path in programs:
        if not os.access(path, os.X_OK):
            raise UserError(f"{path}: not an executable program")
    if args.repeat < 2 or args.launches < 1 or not 0 <= args.terms < 2**63:
        raise UserError("--repeat takes 2 or more, --launches 1 or more, --terms 0 to 2^63 - 1")
    if not os.path.isfile(args.cluster):
        raise UserError(f"{args.cluster}: no test cluster script (give --cluster)")
    return programs


def measure(args: argparse.Namespace, programs: List[Tuple[str, str]]) -> Dict[Tuple[str, str], str]:
    """Each MPI and layout's row, from clusters started and stopped in turn."""
    rows = {}
    for shape, where, layouts in CLUSTERS:
        if cluster(args.cluster, "start", args.dir, *shape).returncode != 0:
            raise UserError("the test cluster did not start")
        try:
            values = info(args.cluster, args.dir)
            for flavor, program in programs:
                plugin = "--mpi=pmix" if flavor == "Open MPI" else "--mpi=pmi2"
                for name, srun in layouts:
                    runs = [launch(args.cluster, args.dir, network(flavor, where, values),
                                   [plugin, "--cpu-bind=cores", *srun], os.path.abspath(program),
                                   args.terms, args.repeat)
                            for _ in range(args.launches)]
                    seconds, reduce, first = zip(*runs)
                    rows[(flavor, name)] = (f"| {flavor} | {name} | {where} | "
                                            f"{summary(seconds, 1e3, 3)} | {summary(reduce, 1e6, 1)} | "
                                            f"{summary(first, 1e3, 3)} |")
        finally:
            cluster(args.cluster, "stop", args.dir)
    return rows


def main(argv: List[str]) -> int:
    args = parse(argv)
    programs = programs_of(args)
    print(f"{args.terms} terms, 1 thread per rank, {args.launches} launches of "
          f"{args.repeat} runs each; median (range over launches)\n")
    print("| MPI | layout | path | Time, later runs (ms) | Reduction (us) | first run (ms) |")
    print("| --- | --- | --- | --- | --- | --- |")
    rows = measure(args, programs)
    for key in sorted(rows, key=lambda k: (k[0] != "Open MPI", k[1][0], "2 nodes" in k[1])):
        print(rows[key])
    return 0
