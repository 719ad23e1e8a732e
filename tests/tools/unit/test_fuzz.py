# SPDX-License-Identifier: BSD-3-Clause
"""Every command of largesum-tools on generated inputs and argument lists:
no traceback, a status of the documented set, no drain past --max-drain,
and no file touched but the outputs the command was named. Each example
runs in a fresh folder, in this process (most) or as a real process.

The examples are few by default (seconds); LARGESUM_FUZZ_SCALE=N runs N
times as many, from a random seed (docs/testing.md)."""
import contextlib
import hashlib
import json
import os
import random
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from conftest import ONE, SOURCE, TEMPLATE, TERMS
from strategies import (BENCH, COMMAND_ARGUMENTS, COMMANDS, TWO, UPSTREAM, max_drains, mutated,
                        named_outputs, node_names, record, record_files, reports, surveys, texts_of,
                        valid_node_names)

# 0 ok, 1 an output not written, 2 bad input, 3 nodes flagged, 4 withheld.
STATUSES = {0, 1, 2, 3, 4}
SCALE = int(os.environ.get("LARGESUM_FUZZ_SCALE", "1") or 1)
TOOL = os.path.join(SOURCE, "tools", "largesum-tools")
NODE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,254}")


# The programs the commands may run here (the node task's); no scontrol,
# srun or largesum among them.
BIN = tempfile.mkdtemp(prefix="largesum-fuzz-bin.")
for _tool in ("sh", "bash", "cat", "timeout", "nproc", "hostname", "dirname"):
    os.symlink(f"/bin/{_tool}" if os.path.exists(f"/bin/{_tool}") else f"/usr/bin/{_tool}",
               os.path.join(BIN, _tool))


def fuzz(examples):
    """The settings of a property: `examples` times SCALE; fixed examples by
    default, so that CI is deterministic, random ones in a longer run."""
    return settings(max_examples=examples * SCALE, deadline=None, derandomize=SCALE == 1,
                    database=None, suppress_health_check=list(HealthCheck))


@contextlib.contextmanager
def environment():
    """No Slurm allocation (survey run is refused before srun), and a PATH
    without largesum and scontrol: nothing can be drained, whatever runs."""
    saved = dict(os.environ)
    for name in [n for n in os.environ if n.startswith(("SLURM_", "LARGESUM_"))]:
        del os.environ[name]
    os.environ["PATH"] = BIN
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)


def prepare(folder, inputs):
    """The files a command may be named: inputs (bytes), a folder, a link to
    an input, a test cluster script that refuses to start, and a program."""
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(folder, "folder"))
    os.symlink("in0.json", os.path.join(folder, "link.json"))
    for name, body in (("cluster.sh", "exit 1\n"), ("prog.sh", 'cat "${0%/*}/prog.out"\n')):
        with open(os.path.join(folder, name), "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(os.path.join(folder, name), 0o755)


def snapshot(folder):
    """Each path under `folder` (links not followed): its kind and content."""
    tree = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    tree[os.path.relpath(path, folder)] = ("file", hashlib.sha256(f.read()).hexdigest())
            else:
                link = os.readlink(path) if stat.S_ISLNK(info.st_mode) else None
                tree[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), link)
    return tree


def touched(before, after):
    return {p for p in before.keys() | after.keys() if before.get(p) != after.get(p)}


def outside(before, after, named):
    """The changed paths that are neither a named output nor under one, nor
    a new folder on the way to one (plot --out makes its folder's parents)."""
    def made_for(p):
        return p not in before and after[p][0] == stat.S_IFDIR and any(
            n.startswith(p + os.sep) for n in named)
    return sorted(p for p in touched(before, after)
                  if not any(p == n or p.startswith(n + os.sep) for n in named) and not made_for(p))


def in_process(argv, folder, stdin=b""):
    """largesum_tools.cli.main(argv) in `folder`, its standard streams real
    files: (status, stdout, stderr). An exception other than SystemExit is
    a traceback, and fails the example with the argument list."""
    from largesum_tools import cli

    with tempfile.TemporaryDirectory() as streams:
        names = [os.path.join(streams, n) for n in ("in", "out", "err")]
        with open(names[0], "wb") as f:
            f.write(stdin)
        saved = sys.stdin, sys.stdout, sys.stderr, os.getcwd()
        # Standard input as Python gives it to a process here: its locale's
        # errors (surrogateescape in the C locales, strict in others).
        sys.stdin = open(names[0], encoding="utf-8",
                         errors=getattr(sys.__stdin__, "errors", None) or "strict")
        sys.stdout, sys.stderr = open(names[1], "w"), open(names[2], "w")
        try:
            os.chdir(folder)
            with environment():
                status = cli.main(list(argv))
        except SystemExit as exit_:
            status = exit_.code if isinstance(exit_.code, int) else (0 if exit_.code is None else 1)
        except BaseException as error:
            raise AssertionError(f"traceback from {argv!r}: {error!r}") from error
        finally:
            for stream in sys.stdin, sys.stdout, sys.stderr:
                stream.close()
            sys.stdin, sys.stdout, sys.stderr = saved[:3]
            os.chdir(saved[3])
        with open(names[1], errors="replace") as out, open(names[2], errors="replace") as err:
            return status, out.read(), err.read()


def as_process(argv, folder, stdin=b""):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "LARGESUM_"))}
    env["PATH"] = BIN
    done = subprocess.run([sys.executable, TOOL, *argv], cwd=folder, input=stdin, capture_output=True,
                          env=env, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def documents():
    """The content of an input file: a survey, a report or records, each
    possibly mutated, as a text that may be malformed."""
    docs = (surveys() | reports() | st.just(TEMPLATE) | record_files() | st.just(BENCH)
            | st.just(UPSTREAM))
    return docs.flatmap(mutated).flatmap(texts_of)


def records_in():
    """What records append reads: mostly one record, which it takes."""
    return st.just(TEMPLATE).flatmap(lambda r: mutated(r, kept=2)).flatmap(texts_of)


def run_example(argv, inputs, runner=in_process, stdin=b""):
    """`argv` in a fresh folder holding `inputs`: its status, output, and the
    files it touched outside its named outputs (none allowed)."""
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, inputs)
        before = snapshot(folder)
        status, out, err = runner(argv, folder, stdin)
        stray = outside(before, snapshot(folder), named_outputs(argv))
    assert "Traceback" not in err, (argv, err[-2000:])
    assert status in STATUSES, (argv, status, err[-500:])
    assert not stray, (argv, stray)
    # Nothing is ever drained here: no --drain, and no scontrol on PATH.
    assert "--drain" not in argv and ": drained" not in out, argv
    event(f"status {status}")
    return status, out, err


@pytest.mark.parametrize("command", COMMANDS)
@fuzz(25)
@given(data=st.data())
def test_any_arguments_end_in_a_status_and_touch_only_outputs(command, data):
    # Catches a traceback (a type, value or file the command did not expect),
    # a status outside the documented set, and a write beside its outputs
    # (a temporary left behind, a link followed, an input replaced).
    argv = data.draw(COMMAND_ARGUMENTS[command], label="argv")
    inputs = {name: data.draw(documents(), label=name) for name in ("in0.json", "in1.json", "ref.json")}
    stdin = data.draw(records_in(), label="stdin") if command == "records append" else b""
    run_example(argv, inputs, stdin=stdin)


def budget(max_drain, fleet):
    """What --max-drain allows of `fleet` nodes, in exact arithmetic."""
    if max_drain.endswith("%"):
        share = Fraction(max_drain[:-1]) / 100
        return max(1, int(share * fleet)) if share > 0 else 0
    return int(max_drain)


def valid_max_drain(text):
    return re.fullmatch(r"\d{1,6}|\d{1,3}(\.\d+)?%", text) and not (
        text.endswith("%") and Fraction(text[:-1]) > 100)


@fuzz(60)
@given(survey=surveys(names=node_names).flatmap(lambda s: mutated(s, kept=3)), max_drain=max_drains(),
       extra=st.lists(st.sampled_from([["--threshold", "1"], ["--threshold", "50"],
                                        ["--reference", "ref.json"]]), max_size=2),
       reference=reports().flatmap(lambda r: mutated(r, kept=2)))
def test_analyze_drains_within_the_budget(survey, max_drain, extra, reference):
    # Catches a drain list or scontrol lines longer than --max-drain allows,
    # a withheld drain (status 4) that still prints scontrol lines, a line
    # for a node not in the survey or its job, or whose name Slurm would
    # read as more (ALL, a host list, another key=value), and a report that
    # differs from what was printed.
    argv = ["survey", "analyze", "in0.json", "--json", "out.json", f"--max-drain={max_drain}",
            *[w for pair in extra for w in pair]]
    inputs = {"in0.json": json.dumps(survey).encode(), "ref.json": json.dumps(reference).encode()}
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, inputs)
        before = snapshot(folder)
        status, out, err = in_process(argv, folder)
        stray = outside(before, snapshot(folder), {"out.json"})
        report = None
        if os.path.exists(os.path.join(folder, "out.json")):
            with open(os.path.join(folder, "out.json")) as f:
                report = json.load(f)
    assert "Traceback" not in err and status in STATUSES and not stray, (status, err, stray)
    lines = [line for line in out.splitlines() if line.startswith("scontrol")]
    event(f"status {status}, {min(len(lines), 2)}+ scontrol lines")
    drained = [re.search(r"NodeName=(\S*)", line).group(1) for line in lines]
    if not valid_max_drain(max_drain):
        assert status == 2 and not lines and report is None
        return
    if status in (0, 3, 4):
        assert report is not None and report["drain"]["nodes"] == drained
        assert len(drained) <= budget(max_drain, len(report["nodes"]))
    named = report["drain"]["nodes"] if report else []
    # ALL (any case) is every node to scontrol; a name's trailing newline
    # would end the line.
    assert all(NODE_NAME.fullmatch(n) and n.lower() != "all" for n in named + drained), named
    nodes = survey.get("nodes") if isinstance(survey, dict) else None
    assert all(isinstance(nodes, dict) and n in nodes for n in drained)
    # A node outside the job's list is not the survey's to drain.
    job = survey.get("job_nodes") if isinstance(survey, dict) else None
    assert job is None or all(isinstance(job, list) and n in job for n in named + drained)
    assert len(set(drained)) == len(drained)
    assert status != 4 or not lines
    assert status in (3, 4) or not lines


@fuzz(4)
@given(command=st.sampled_from(COMMANDS), data=st.data())
def test_as_a_process_no_traceback(command, data):
    # The same as a real process: what the in-process runs cannot see (the
    # entry script, Python's own flush and exit, the locale's streams).
    argv = data.draw(COMMAND_ARGUMENTS[command], label="argv")
    inputs = {name: data.draw(documents(), label=name) for name in ("in0.json", "in1.json", "ref.json")}
    stdin = data.draw(records_in(), label="stdin") if command == "records append" else b""
    run_example(argv, inputs, runner=as_process, stdin=stdin)


@fuzz(15)
@given(record=st.just(TEMPLATE).flatmap(mutated), reference=reports().flatmap(mutated),
       repeat=st.integers(1, 3), node=valid_node_names,
       extra=st.lists(st.sampled_from([["--threads", "1"], ["--threads", "all"], ["--screen", "none"],
                                       ["--threshold", "0"], ["--timeout", "1"]]), max_size=2))
def test_check_takes_any_program_output(record, reference, repeat, node, extra):
    # survey check on a program that prints a drawn record (prog.sh):
    # catches a traceback on what a broken program prints, and a status
    # outside 0, 2, 3 (1 only for output lost).
    inputs = {"ref.json": json.dumps(reference).encode(), "prog.out": json.dumps(record).encode()}
    argv = ["survey", "check", "--reference", "ref.json", "--program", "./prog.sh", "--repeat",
            str(repeat), *[w for pair in extra for w in pair]]
    os.environ["SLURMD_NODENAME"] = node
    try:
        run_example(argv, inputs)
    finally:
        del os.environ["SLURMD_NODENAME"]




# Commands that write files, each with its outputs, which exist before
# (OLD) and which --force lets it replace.
WRITERS = {
    "analyze": (["survey", "analyze", "in0.json", "--json", "out.json", "--chart", "out.png", "--force"],
                ["out.json", "out.png"]),
    "simulate": (["survey", "simulate", "--nodes", "2000", "--trials", "3", "--survey-out", "out.json",
                  "--force"], ["out.json"]),
    "plot": (["plot", "in1.json", "--out", "outdir", "--force"], ["outdir/kernels.png"]),
}
OLD = b"old\n"
ENDINGS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# When the signal comes: early, in the work, and near the end, where the
# outputs are written (each run takes 0.6 to 1.3 s here), never in Python's
# first 20 ms, before any code of the tools runs; a longer run
# (LARGESUM_FUZZ_SCALE) draws the moments.
MOMENTS = [(w, d, s) for w, ds in (("analyze", (0.2, 0.45, 0.6)), ("simulate", (0.3, 0.9, 1.2)),
                                   ("plot", (0.3, 0.5, 0.62)))
           for d, s in zip(ds, ENDINGS)]
if SCALE > 1:
    MOMENTS = [(w, random.uniform(0.05, 1.5), random.choice(list(ENDINGS)))
               for w in sorted(WRITERS) for _ in range(max(3, SCALE))]


def a_survey():
    """Six like nodes, one of them slow."""
    nodes = {f"n{k}": {"runs": {
        kind: {"threads": t, "status": 0, "reason": None,
               "records": [record(f"n{k}", t, (1.1 if k == 5 else 1) * 0.01 * (3 - t) * (1 + 0.001 * i),
                                  TWO if t == 2 else ONE) for i in range(7)]}
        for kind, t in (("all", 2), ("one", 1))}, "problem": None} for k in range(6)}
    return {"format": "largesum-survey/1", "terms": TERMS, "nodes": nodes}


@pytest.mark.parametrize("writer, delay, signum", MOMENTS)
def test_an_interrupt_at_any_moment_leaves_the_old_outputs_or_whole_new_ones(writer, delay, signum):
    # Catches a temporary left beside an output, an output cut short or
    # mixed, and a traceback or a status other than the run's own or
    # 128 + the signal, whenever the signal comes.
    argv, outputs = WRITERS[writer]
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, {"in0.json": json.dumps(a_survey()).encode(),
                         "in1.json": json.dumps(BENCH).encode()})
        os.mkdir(os.path.join(folder, "outdir"))
        for name in outputs:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(OLD)
        before = snapshot(folder)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "LARGESUM_"))}
        process = subprocess.Popen([sys.executable, TOOL, *argv], cwd=folder, env=dict(env, PATH=BIN),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(delay)
        process.send_signal(signum)
        _, err = process.communicate(timeout=120)
        status, err = process.returncode, err.decode(errors="replace")
        stray = outside(before, snapshot(folder), set(outputs) | {"outdir"})
        left = {name: open(os.path.join(folder, name), "rb").read() for name in outputs}
        temporaries = [n for _, _, files in os.walk(folder) for n in files if n.startswith(".")]
    # Death by the signal itself is one that came after the work, in
    # Python's own exit, which puts the default actions back.
    assert "Traceback" not in err and status in STATUSES | {128 + signum, -signum}, (status, err[-500:])
    assert not stray and not temporaries, (stray, temporaries)
    if status == 128 + signum:
        assert len(err.splitlines()) == 1 and "interrupted" in err, err
    for name, data in left.items():
        # The old file, or a whole new one: a report that is JSON, a PNG
        # with its end chunk.
        assert data == OLD or (json.loads(data) if name.endswith(".json") else data.endswith(
            b"IEND\xaeB`\x82")), (name, data[:80])


# Inputs the fuzzers found, each a traceback once: NumPy refuses a negative
# seed; standard input that is not UTF-8 under a locale with strict errors.
FOUND = [
    (["survey", "simulate", "--seed", "-1"], b"", {}),
    (["records", "append", "out.json"], b"\xff", {"PYTHONIOENCODING": "utf-8:strict"}),
]


@pytest.mark.parametrize("argv, stdin, env", FOUND, ids=["negative seed", "stdin not UTF-8"])
def test_inputs_found_end_in_one_line_and_status_2(argv, stdin, env):
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([sys.executable, TOOL, *argv], cwd=folder, input=stdin,
                              capture_output=True, env=dict(os.environ, **env), timeout=120)
    err = done.stderr.decode(errors="replace")
    assert done.returncode == 2 and len(err.splitlines()) == 1, (done.returncode, err[-500:])
