# SPDX-License-Identifier: BSD-3-Clause
"""One node against the groups of an earlier report, for Slurm's
HealthCheckProgram: it runs the work of the group it is held to."""
import argparse
import ipaddress
import os
import socket
import subprocess
from typing import Any, Dict, Optional, Tuple

from ..common import FLAGGED, WRITE_FAILED, UserError, why
from ..files import loads
from ..records import member
from . import KINDS, is_node_name, kind_text
from .analysis import analyze_nodes
from .collect import binding, entry_of, executable, local_runs, screen_program, work_environment
from .drain import drain, node_record
from .inputs import load_reference, same_work
from .rules import group_of, machine_of, work_of


def probe(program: str, limit: int, work: Optional[Tuple[str, Optional[int]]] = None
          ) -> Tuple[Optional[Dict[str, Any]], Optional[int], Optional[str]]:
    """One short run's record (of the kernel and share `work` names), or
    None, the program's status (None where it did not end) and why."""
    command = [program, "--terms", "1000", "--threads", "1", "--json"]
    if work:
        command += ["--kernel", work[0]]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=limit,
                              env=work_environment(work[1] if work else None))
    except subprocess.TimeoutExpired:
        return None, None, f"did not end within {limit} s"
    except OSError as error:
        raise UserError(f"cannot run {program}: {why(error)}")
    try:
        record = loads(done.stdout)
    except (ValueError, RecursionError):
        record = None
    if done.returncode != 0 or not isinstance(record, dict):
        said = (done.stderr.strip().splitlines() or [""])[-1][:200]
        return None, done.returncode, f"exit status {done.returncode}" + (f": {said}" if said else "")
    return record, 0, None


def reference_group(reference: Dict[str, Any], path: str, record: Dict[str, Any]) -> str:
    """The report's group that this node is held to: of its groups on this
    machine, the one of the kernel and share the node chose itself, else the
    one with the most nodes. A check runs that group's work, whatever this
    process would choose: a share the model picks can differ between two
    processes on one CPU, and unlike work must not be held against it."""
    machine = machine_of(record)
    mine = group_of(record)
    like = sorted((g for g in reference["groups"] if g.startswith(machine + " · ")),
                  key=lambda g: (g != mine, -len(reference["groups"][g].get("nodes") or []), g))
    if not like:
        raise UserError(f"{path}: no group like this node ({mine})")
    return like[0]


def reference_work(reference: Dict[str, Any], group: str, record: Dict[str, Any]
                   ) -> Tuple[str, Optional[int]]:
    """The kernel and share of a report's group; a report that gives none
    (older ones) has the node run what it chooses itself."""
    figures = reference["groups"][group]
    kernel, eighths = figures.get("kernel"), figures.get("fma_eighths")
    if not isinstance(kernel, str) or not kernel:
        return work_of(record)[0] or "", None
    if isinstance(eighths, bool) or not isinstance(eighths, int) or not 0 <= eighths <= 8:
        eighths = None
    return kernel, eighths


def node_name() -> str:
    """This host's node: SLURMD_NODENAME, which slurmd sets for its health
    check and its tasks, else the host name; one node's name, never ALL."""
    node = os.environ.get("SLURMD_NODENAME") or socket.gethostname().split(".")[0]
    if not is_node_name(node):
        raise UserError(f"{node[:60]!r} is not one node's name (letters, digits and . _ - only, "
                        f"not ALL)")
    return node


def is_local_address(address: str) -> bool:
    """Whether `address` (a name or a number) is one of this host's own,
    loopback aside: only a local address can be bound."""
    try:
        found = socket.getaddrinfo(address, None, type=socket.SOCK_DGRAM)
    except (OSError, UnicodeError):
        return False
    for family, _, _, _, where in found:
        if ipaddress.ip_address(where[0].split("%")[0]).is_loopback:
            continue
        with socket.socket(family, socket.SOCK_DGRAM) as probe_socket:
            try:
                probe_socket.bind((where[0], 0))
                return True
            except OSError:
                continue
    return False


def own_node(node: str) -> None:
    """Refuses (2) a node that Slurm's controller does not know as one node
    of this host (its NodeHostName this host's name, or its NodeAddr an
    address of this host): a check drains only itself, and one that cannot
    tell drains nothing."""
    record, problem = node_record(node)
    if record is None:
        raise UserError(f"{node}: {problem}; nothing drained")
    host = socket.gethostname()
    named = record.get("NodeHostName", "")
    if not (named and named.split(".")[0] == host.split(".")[0]) \
            and not is_local_address(record.get("NodeAddr", "")):
        raise UserError(f"{node} is not this host's node in Slurm (NodeHostName {named[:60]}, "
                        f"NodeAddr {record.get('NodeAddr', '')[:60]}, this host {host[:60]}); "
                        f"nothing drained")


def held_work(program: str, args: argparse.Namespace, reference: Dict[str, Any]
              ) -> Tuple[str, Optional[int]]:
    """The kernel and share of the group this node is held to, found by a
    short probe. A program that ends by itself with a failure here fails on
    any node, as does one refused the group's kernel (this CPU lacks it):
    neither is the node's fault. One killed by a signal or hung is judged
    by the runs themselves, which then say how it ended."""
    record, status, said = probe(program, args.timeout)
    if record is None and status is not None and status > 0:
        raise UserError(f"{program} --terms 1000 --json failed: {said}")
    if record is None:
        return "", None
    group = reference_group(reference, args.reference, record)
    work = reference_work(reference, group, record)
    # The node's own work ran in the first probe.
    own = work[0] in ("", work_of(record)[0]) and work[1] in (None, work_of(record)[1])
    _, status, said = (None, 0, None) if own else probe(program, args.timeout, work)
    if status == 2:
        raise UserError(f"{program} cannot run the group's kernel {work[0]} "
                        f"(share {work[1]}/8): {said}")
    return work


def own_work(args: argparse.Namespace) -> Dict[str, Any]:
    """The settings of this check's runs that a report's work names: the
    threads (all, or N) and the binding that node_task.sh gives them unless
    the caller did."""
    return {"threads": "all" if args.threads == "all" else str(args.threads), **binding()}


def check(args: argparse.Namespace) -> int:
    if not 0 < args.threshold < 1000:
        raise UserError("--threshold takes a percentage above 0")
    reference = load_reference(args.reference)
    node = node_name()
    if args.drain:
        own_node(node)
    # A program that cannot start is the caller's mistake, not the node's:
    # it must not drain the node.
    program = executable(args.program)
    # The threads and their binding are the report's, or the times are
    # another work's: refused before any run, as analyze refuses them.
    same_work(own_work(args), "this check", reference["work"], args.reference)
    work = held_work(program, args, reference)
    screen = screen_program(args.screen, program)
    entry = entry_of(local_runs(program, args.threads, args.repeat, reference["terms"],
                                args.timeout, work, (screen, args.screen_seconds)))
    runs = entry["runs"]
    versions = {member(r, "version") for k in KINDS for r in runs.get(k, {}).get("records", [])}
    for version in versions - {None}:
        same_work({"version": version}, "this check", reference["work"], args.reference)
    failed = [f"{kind_text(k)}: {runs[k]['reason'] if k in runs else 'no runs'}"
              for k in KINDS if k not in runs or runs[k]["reason"] or not runs[k]["records"]]
    entry["problem"] = "; ".join(failed) if failed else None
    rows, _, _ = analyze_nodes({node: entry}, args.threshold, reference)
    row = rows[node]
    if row["group"] is not None and row["group"] not in reference["groups"]:
        raise UserError(f"{args.reference}: no group like this node ({row['group']})")
    if row["verdicts"] == ["ok"]:
        percent = row["percent"].get("all")
        print(f"largesum: {node}: ok" + (f", {percent:+.1f}% from its group" if percent is not None
                                         else ""))
        return 0
    print(f"largesum: {node}: {','.join(row['verdicts'])}: {'; '.join(row['reasons'])}")
    if args.drain and not drain([row], True):
        return WRITE_FAILED
    return FLAGGED
