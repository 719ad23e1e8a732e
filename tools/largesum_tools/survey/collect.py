# SPDX-License-Identifier: BSD-3-Clause
"""The survey's collection: one srun step with one task per node, each
running node_task.sh, whose output says which runs came from where."""
import argparse
import base64
import json
import math
import os
import re
import shutil
import subprocess
import time
from typing import Any, Dict, List, Optional, Tuple

from ..common import UserError, WriteError, why
from ..files import keep_existing, loads, write_whole
from . import FORMAT, KINDS, kind_text
from .inputs import MAX_RUNS, MAX_SECONDS, MAX_TERMS, MAX_THREADS

# What one task runs on its node, a file of its own; it travels inline to
# the nodes (bash -c), which need no copy of this package.
NODE_TASK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_task.sh")


def node_task() -> str:
    with open(NODE_TASK, encoding="utf-8") as f:
        return f.read()


def records_time(seconds: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def executable(program: Optional[str]) -> str:
    """The console program to run, as an absolute path: a wrong one would
    make every node missing, the caller's mistake, so it is refused here."""
    program = program or shutil.which("largesum")
    if not program:
        raise UserError("no largesum on PATH: name the program with --program PATH")
    program = os.path.abspath(program)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise UserError(f"{program}: not an executable file")
    return program


def screen_program(given: Optional[str], program: str) -> str:
    """The per-CPU screen to run after the run sets: the one named (a wrong
    one is refused, as a wrong --program is), none for "none", else
    largesum_screen beside the program where it is there; "" for none."""
    if given == "none":
        return ""
    if given is None:
        beside = os.path.join(os.path.dirname(program), "largesum_screen")
        return beside if os.path.isfile(beside) and os.access(beside, os.X_OK) else ""
    screen = os.path.abspath(given)
    if not (os.path.isfile(screen) and os.access(screen, os.X_OK)):
        raise UserError(f"{screen}: not an executable file (--screen)")
    return screen


def allocation() -> Tuple[str, List[str]]:
    """The job's id and nodes, from the environment that salloc and sbatch set."""
    job = os.environ.get("SLURM_JOB_ID")
    nodelist = os.environ.get("SLURM_JOB_NODELIST") or os.environ.get("SLURM_NODELIST")
    if not job or not nodelist:
        raise UserError("not inside a Slurm allocation (run it under salloc -N N or sbatch)")
    try:
        done = subprocess.run(["scontrol", "show", "hostnames", nodelist], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)
    except OSError as error:
        raise UserError(f"cannot run scontrol: {why(error)} (Debian: slurm-client)")
    nodes = done.stdout.split()
    if done.returncode != 0 or not nodes:
        raise UserError(f"scontrol cannot expand the node list {nodelist!r}: {done.stderr.strip()}")
    return job, nodes


def cpus_per_node() -> Optional[int]:
    """The fewest CPUs that the job has on any of its nodes, from
    SLURM_JOB_CPUS_PER_NODE ("2(x3),4"); None where it is not set."""
    text = os.environ.get("SLURM_JOB_CPUS_PER_NODE", "")
    counts = [int(m.group(1)) for m in re.finditer(r"(\d+)(?:\(x\d+\))?", text)]
    return min(counts) if counts else None


def reason_from_srun(node: str, stderr: str, status: int) -> str:
    """What srun said about `node`, or what is known without it."""
    named = re.compile(r"(?<![A-Za-z0-9._-])" + re.escape(node) + r"(?![A-Za-z0-9._-])")
    lines = [line.strip() for line in stderr.splitlines() if named.search(line)]
    if lines:
        return lines[-1]
    return f"no output from the node (srun ended with status {status})"


def end_reason(status: Any, limit: int, seconds: Any = None) -> str:
    """A run set's end in words. timeout(1) ends with 124, or 137 where it
    had to kill; a program killed by SIGKILL before the limit also gives 137."""
    timed_out = seconds is None or seconds >= limit
    if status == 124 or (status == 137 and timed_out):
        return f"timed out after {limit} s"
    if isinstance(status, int) and status > 128:
        return f"ended by signal {status - 128}"
    return f"exited with status {status}"


def parse_step(stdout: str, limit: int, labelled: bool = True) -> Dict[str, Dict[str, Any]]:
    """The nodes' runs from the node script's output, as srun --label gives
    it ("TASK: line"), or as one task gives it alone: {node: {kind: run}}."""
    nodes: Dict[str, Dict[str, Any]] = {}
    current: Dict[str, Dict[str, Any]] = {}
    encoded: Dict[str, List[str]] = {}
    for line in stdout.splitlines():
        if labelled:
            task, _, text = line.strip().partition(": ")
        else:
            task, text = "", line.strip()
        if not text.startswith("{"):
            if task in current:
                encoded[task].append(text.strip())
            continue
        try:
            item = loads(text)
        except ValueError:
            continue
        if not isinstance(item, dict):
            continue
        if "survey_screen" in item:
            screen: Dict[str, Any] = {"status": None, "output": ""}
            nodes.setdefault(str(item.get("survey_screen")), {})["screen"] = screen
            current[task], encoded[task] = screen, []
        elif "survey_screen_end" in item and task in current:
            screen = current.pop(task)
            screen["output"] = decoded_text(encoded.pop(task))
            screen["status"] = item.get("status")
        elif "survey_refused" in item:
            refused: Dict[str, Any] = {"output": ""}
            nodes.setdefault(str(item.get("survey_refused")), {})["refused"] = refused
            current[task], encoded[task] = refused, []
        elif "survey_refused_end" in item and task in current:
            current.pop(task)["output"] = decoded_text(encoded.pop(task))
        elif "survey_run" in item:
            run: Dict[str, Any] = {"threads": item.get("threads"), "status": None, "reason": None,
                                   "records": []}
            nodes.setdefault(str(item.get("node")), {})[str(item["survey_run"])] = run
            current[task], encoded[task] = run, []
        elif "survey_end" in item and task in current:
            run = current.pop(task)
            run["records"] = decoded_records(encoded.pop(task))
            run["status"] = status = item.get("status")
            if status != 0:
                run["reason"] = end_reason(status, limit, item.get("seconds"))
    return nodes


def decoded_text(chunks: List[str]) -> str:
    """The text in a task's base64 lines; "" where they do not decode."""
    try:
        return base64.b64decode("".join(chunks), validate=True).decode("utf-8", "replace")
    except ValueError:
        return ""


def decoded_records(chunks: List[str]) -> List[Dict[str, Any]]:
    """The records in a run set's base64 lines; what does not decode to
    records is left out (a run cut off by its timeout)."""
    found: List[Dict[str, Any]] = []
    for line in decoded_text(chunks).splitlines():
        try:
            item = loads(line)
        except ValueError:
            continue
        if isinstance(item, dict) and "schema" in item:
            found.append(item)
    return found


def terms_most(program: str) -> Optional[int]:
    """The most terms the program takes, as its --help says ("terms, 0 to
    N"); None where it does not say (a wrapper that runs nothing else)."""
    try:
        done = subprocess.run([program, "--help"], capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    said = re.search(r"--terms\s+\S+\s+terms, \d+ to (\d{1,30})", done.stdout)
    return int(said.group(1)) if said else None


def check_settings(args: argparse.Namespace, program: str) -> None:
    """The run's settings within what the program and the analysis take,
    before any job: a survey of work the program refuses makes every node
    missing, and one the analysis refuses is lost."""
    if args.terms > MAX_TERMS:
        raise UserError(f"--terms takes at most {MAX_TERMS}")
    most = terms_most(program)
    for name, value, highest in (("--terms", args.terms, most), ("--repeat", args.repeat, MAX_RUNS),
                                 ("--timeout", args.timeout, int(MAX_SECONDS)),
                                 ("--screen-seconds", args.screen_seconds, int(MAX_SECONDS)),
                                 ("--threads", 0 if args.threads == "all" else args.threads,
                                  MAX_THREADS)):
        if highest is not None and value > highest:
            raise UserError(f"{name} takes at most {highest}"
                            + (f" ({program} --help)" if name == "--terms" else ""))


def probe_work(args: argparse.Namespace, node: str, program: str) -> Dict[str, Any]:
    """The kernel and share that the first node's program chooses, from one
    short run there, which every node then runs: processes that choose for
    themselves (a CPU that no table knows) may choose apart, and unlike
    work is no group. Nothing fixed where the probe gives no record."""
    command = ["srun", "--nodes=1", "--ntasks=1", f"--nodelist={node}", "--kill-on-bad-exit=0",
               f"--time={math.ceil((args.timeout + 60) / 60)}", program, "--terms", "1000",
               "--threads", "1", "--json"]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=args.timeout + 120)
    except subprocess.TimeoutExpired:
        return {"kernel": None, "fma_eighths": None, "version": None}
    except OSError as error:
        raise UserError(f"cannot run srun: {why(error)}")
    try:
        record = loads(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else None
    except ValueError:
        record = None
    kernel = record.get("kernel") if isinstance(record, dict) else None
    name = kernel.get("name") if isinstance(kernel, dict) else None
    eighths = kernel.get("fma_eighths") if isinstance(kernel, dict) else None
    version = record.get("version") if isinstance(record, dict) else None
    fixed = isinstance(name, str) and re.fullmatch(r"[a-z0-9_]{1,64}", name) is not None
    return {"kernel": name if fixed else None,
            "fma_eighths": eighths if fixed and type(eighths) is int and 0 <= eighths <= 8 else None,
            "version": version if isinstance(version, str) and len(version) <= 64 else None}


def srun_command(args: argparse.Namespace, nodes: List[str], program: str, threads: str,
                 screen: str, kernel: str = "") -> List[str]:
    """One step of one task per node, each running node_task.sh; a bound on
    the whole step, past which srun ends it: both run sets' and the screen's
    timeouts, and a minute for the step itself."""
    minutes = math.ceil((3 * (args.timeout + 5) + 60) / 60)
    command = ["srun", f"--nodes={len(nodes)}", f"--ntasks={len(nodes)}", "--ntasks-per-node=1",
               "--kill-on-bad-exit=0", "--label", f"--time={minutes}"]
    cpus = cpus_per_node()
    if cpus:
        command.append(f"--cpus-per-task={cpus}")
    return command + ["bash", "-c", node_task(), "survey-node", program, threads,
                      str(args.repeat), str(args.terms), str(args.timeout), kernel, screen,
                      str(args.screen_seconds)]


def entry_of(task: Dict[str, Any]) -> Dict[str, Any]:
    """A node's entry from what its task sent (parse_step): the run sets as
    "runs", the screen's report apart as "screen", no problem yet."""
    runs = {kind: run for kind, run in task.items() if kind not in ("screen", "refused")}
    entry: Dict[str, Any] = {"runs": runs, "problem": None}
    if "screen" in task:
        entry["screen"] = task["screen"]
    # The program refused the survey's kernel there: what it said.
    if "refused" in task:
        entry["refused"] = task["refused"]["output"].strip()[-400:] or "status 2"
    return entry


def node_entry(node: str, found: Dict[str, Dict[str, Any]], done: Any,
               work: Optional[Dict[str, Any]] = None) -> Dict[str, Any]:
    """A node's runs, and for one that crashed, hung or never started, why;
    for one whose CPU lacks the survey's kernel, that (no runs, no problem)."""
    entry = entry_of(found.get(node, {}))
    if "refused" in entry:
        kernel = (work or {}).get("kernel")
        entry["refused"] = f"its CPU cannot run the survey's kernel {kernel}: {entry['refused']}"
        return entry
    runs = entry["runs"]
    incomplete = [kind for kind in KINDS if kind not in runs or runs[kind]["status"] is None]
    failed = [f"{kind_text(kind)}: {runs[kind]['reason']}"
              for kind in KINDS if kind in runs and runs[kind]["reason"]]
    if incomplete:
        entry["problem"] = reason_from_srun(node, done.stderr, done.returncode)
    elif failed:
        entry["problem"] = "; ".join(failed)
    return entry


def binding() -> Dict[str, str]:
    """The threads' binding that node_task.sh gives them unless the caller
    did, as a work setting: OpenMP reads both case-blind."""
    return {"proc_bind": (os.environ.get("OMP_PROC_BIND") or "close").strip().lower(),
            "places": (os.environ.get("OMP_PLACES") or "cores").strip().lower()}


def save_survey(path: str, text: str, force: bool, job: str) -> None:
    """The survey at `path`. A file that appeared there while the job ran
    is kept (unless --force), and the job's records are not thrown away
    with it: they go beside it, to PATH.JOB (or PATH.JOB.N where that is
    taken too), and the run ends with status 1, naming both."""
    try:
        write_whole(path, text, force)
        return
    except UserError:
        if force or not os.path.lexists(path):
            raise
    for n in range(100):
        spare = f"{path}.{job}" + (f".{n}" if n else "")
        if os.path.lexists(spare):
            continue
        write_whole(spare, text)
        raise WriteError(f"{path} appeared while the survey ran and is kept; the survey is in {spare}")
    raise WriteError(f"{path} appeared while the survey ran, and {path}.{job} and the next 99 "
                     "names are taken: the survey is lost")


def run(args: argparse.Namespace) -> int:
    # Settings that no node could run are refused before Slurm is asked.
    program = executable(args.program)
    screen = screen_program(args.screen, program)
    check_settings(args, program)
    job, nodes = allocation()
    # An earlier survey is kept.
    keep_existing(args.out, args.force)
    threads = "all" if args.threads == "all" else str(args.threads)
    started = time.time()
    # The binding that node_task.sh gives the threads unless the caller did.
    work = dict(terms=args.terms, threads=threads,
                **binding(),
                **probe_work(args, nodes[0], program),
                screen_seconds=args.screen_seconds if screen else None)
    try:
        done = subprocess.run(srun_command(args, nodes, program, threads, screen, work["kernel"] or ""),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              errors="replace", env=work_environment(work["fma_eighths"]))
    except OSError as error:
        raise UserError(f"cannot run srun: {why(error)}")
    found = parse_step(done.stdout, args.timeout)
    # The job's nodes, as Slurm expanded them: analyze drains none outside them.
    survey = {"format": FORMAT, "job": job, "job_nodes": nodes, "time_utc": records_time(started),
              "program": program, "terms": args.terms, "repeat": args.repeat, "threads": threads,
              "timeout_s": args.timeout, "work": work,
              "nodes": {node: node_entry(node, found, done, work) for node in nodes}}
    try:
        save_survey(args.out, json.dumps(survey, indent=1) + "\n", args.force, job)
    except OSError as error:
        raise WriteError(f"cannot write {args.out}: {why(error)}")
    missing = [n for n, e in survey["nodes"].items() if e["problem"]]
    unlike = [n for n, e in survey["nodes"].items() if e.get("refused")]
    print(f"survey: {len(nodes)} node(s), {len(missing)} without complete runs"
          + (f", {len(unlike)} refused the kernel {work['kernel']}" if unlike else "")
          + f"; wrote {args.out}")
    return 0


def local_runs(program: str, threads: Any, repeat: int, terms: int, limit: int,
               work: Tuple[str, Optional[int]], screen: Tuple[str, int] = ("", 0)) -> Dict[str, Any]:
    """This node's two run sets, by the script that a survey's task runs,
    of the kernel and share `work` names, and the screen's report (program
    and seconds) where one is named, as "screen" (entry_of sets it apart)."""
    kernel, eighths = work
    command = ["bash", "-c", node_task(), "survey-node", program, str(threads), str(repeat),
               str(terms), str(limit), kernel, screen[0], str(screen[1])]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, env=work_environment(eighths))
    except OSError as error:
        raise UserError(f"cannot run bash: {why(error)}")
    found = parse_step(done.stdout, limit, labelled=False)
    # One node's script names one node, whatever its host name looks like.
    return next(iter(found.values()), {})


def work_environment(eighths: Optional[int]) -> Dict[str, str]:
    """The environment that fixes the FMA kernels' share, where one is given."""
    env = dict(os.environ)
    if eighths is not None:
        env["LARGESUM_FMA_EIGHTHS"] = str(eighths)
    return env
