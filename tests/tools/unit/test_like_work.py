# SPDX-License-Identifier: BSD-3-Clause
"""Surveys are held against each other, and against a reference, only where
their work matches; sizes and counts read from files or given to run and
simulate are bounded before anything is built from them."""
import json
import os
import shutil
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import SOURCE
from largesum_tools.common import UserError
from largesum_tools.survey.analysis import analyze_nodes, table
from largesum_tools.survey.collect import local_runs, node_entry, terms_most
from largesum_tools.survey.inputs import MAX_NODES, WORK_KEYS, load_surveys, same_work

TOOL = [sys.executable, os.path.join(SOURCE, "tools", "largesum-tools"), "survey"]
WORK = {"terms": 10_000, "threads": "all", "proc_bind": "close", "places": "cores",
        "kernel": "avx512_fma", "fma_eighths": 1,
        "version": "1.0.0", "screen_seconds": 10}


def survey(nodes, work=WORK):
    doc = {"format": "largesum-survey/1", "job": "7", "time_utc": "2026-12-15T03:00:00Z",
           "program": "/usr/bin/largesum", "terms": 10_000, "repeat": 7, "threads": "all",
           "timeout_s": 600, "nodes": nodes}
    if work is not None:
        doc["work"] = dict(work)
    return doc


def write(path, doc):
    with open(path, "w") as f:
        f.write(doc if isinstance(doc, str) else json.dumps(doc))
    return str(path)


def tool(*args):
    return subprocess.run([*TOOL, *map(str, args)], capture_output=True, text=True)


def one_line_refusal(done):
    lines = done.stderr.strip().splitlines()
    return done.returncode == 2 and len(lines) == 1 and "Traceback" not in done.stderr


def fleet(make_node, prefix, count=3):
    return {f"{prefix}{i}": make_node(f"{prefix}{i}", 0.010) for i in range(count)}


def set_records(nodes, key, value):
    for entry in nodes.values():
        for run_set in entry["runs"].values():
            for r in run_set["records"]:
                r[key] = value


# One setting apart between two surveys: each pair was analysed together
# before, and a node held to unlike work was drained ("100.0% slower" for
# one thread beside two; 10^4 beside 10^6 terms).
UNLIKE = [
    ("threads", "1", "threads '1'"),
    ("proc_bind", "false", "proc_bind 'false'"),
    ("places", "threads", "places 'threads'"),
    ("kernel", "generic", "kernel 'generic'"),
    ("fma_eighths", 2, "fma_eighths 2"),
    ("screen_seconds", None, "screen_seconds None"),
    ("version", "1.1.0", "version '1.1.0'"),
    ("terms", 1_000_000, "1000000 terms"),
]


@pytest.mark.parametrize("key,value,said", UNLIKE)
def test_surveys_of_unlike_work_are_refused(tmp_path, make_node, key, value, said):
    a = write(tmp_path / "a.json", survey(fleet(make_node, "a")))
    b = write(tmp_path / "b.json", survey(fleet(make_node, "b"), dict(WORK, **{key: value})))
    done = tool("analyze", a, b, "--drain")
    assert one_line_refusal(done) and "unlike work" in done.stderr, done.stderr
    assert said in done.stderr and a in done.stderr and b in done.stderr, done.stderr
    assert "drained" not in done.stdout


@pytest.mark.parametrize("key,value", [("version", "1.1.0"), ("terms", 20_000)])
def test_records_of_unlike_work_in_older_files_are_refused(tmp_path, make_node, key, value):
    # Files without a work object: the records still say their size and version.
    other = fleet(make_node, "b")
    set_records(other, key, value)
    a = write(tmp_path / "a.json", survey(fleet(make_node, "a"), None))
    b = write(tmp_path / "b.json", survey(other, None))
    done = tool("analyze", a, b)
    assert one_line_refusal(done) and "unlike work" in done.stderr, done.stderr


def test_an_older_file_joins_a_newer_one_of_like_work(tmp_path, make_node):
    # A file of before work was recorded is held on its terms and threads only.
    a = write(tmp_path / "a.json", survey(fleet(make_node, "a")))
    b = write(tmp_path / "b.json", survey(fleet(make_node, "b"), None))
    done = tool("analyze", a, b)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("key,value,said", UNLIKE)
def test_a_reference_of_unlike_work_is_refused(tmp_path, make_node, key, value, said):
    report = tmp_path / "report.json"
    ref = write(tmp_path / "ref.json", survey(fleet(make_node, "r", 6), dict(WORK, **{key: value})))
    assert tool("analyze", ref, "--json", report).returncode == 0
    assert json.loads(report.read_text())["work"][key] == value
    later = write(tmp_path / "later.json", survey(fleet(make_node, "n", 1)))
    done = tool("analyze", later, "--reference", report, "--drain")
    assert one_line_refusal(done) and said in done.stderr and str(report) in done.stderr, done.stderr
    # Like work is still held to the reference.
    assert tool("analyze", ref, "--reference", report).returncode == 0


def test_an_older_report_is_held_on_its_terms(tmp_path, make_node):
    # A report without work gives its terms: a 10^7-term survey against a
    # 10^6-term reference was "898.8% slower" and drained.
    report = tmp_path / "report.json"
    assert tool("analyze", write(tmp_path / "ref.json", survey(fleet(make_node, "r", 6))),
                "--json", report).returncode == 0
    old = json.loads(report.read_text())
    del old["work"]
    old["terms"] = 1_000_000
    write(report, old)
    done = tool("analyze", write(tmp_path / "later.json", survey(fleet(make_node, "n", 1))),
                "--reference", report)
    assert one_line_refusal(done) and "1000000 terms" in done.stderr, done.stderr


def record_change(key, value):
    def change(doc):
        doc["nodes"]["n0"]["runs"]["all"]["records"][0][key] = value
    return change


def bulk(doc):
    doc["nodes"] = {f"x{i}": {"runs": {}} for i in range(MAX_NODES + 1)}


# Numbers and texts past what the analysis takes: each once ended in a
# MemoryError (a block per thread), an OverflowError (fmean) or ran on.
BOUNDS = [
    ("threads 10**12", record_change("threads", 10**12), "threads is not a count"),
    ("seconds 1.7e308", record_change("seconds", 1.7e308), "seconds 1.7e+308 is not a number"),
    ("terms 2**63", record_change("terms", 2**63), "terms is not a count"),
    ("a problem of 2 MB", lambda d: d["nodes"]["n0"].update(problem="x" * (2 << 20)), "longer than"),
    ("more nodes than the limit", bulk, f"more than {MAX_NODES} nodes"),
    ("work's threads 10**12", lambda d: d["work"].update(threads=str(10**12)), "work's threads"),
    ("work's terms 2**70", lambda d: d["work"].update(terms=2**70), "work's terms"),
]


@pytest.mark.parametrize("label,change,said", BOUNDS, ids=[b[0] for b in BOUNDS])
def test_numbers_past_the_bounds_are_refused(tmp_path, make_node, label, change, said):
    doc = survey({"n0": make_node("n0", 0.010), "n1": make_node("n1", 0.010)})
    change(doc)
    done = tool("analyze", write(tmp_path / "s.json", doc))
    assert one_line_refusal(done) and said in done.stderr, done.stderr


# make_node is a pure factory: one for every example is safe.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(threads=st.integers(0, 2**70) | st.sampled_from([0, 1, 2, 16384, 16385]),
       seconds=st.floats(0, 1e308) | st.sampled_from([0.0, 1e7, 1.0000001e7, 1.7e308]),
       terms=st.sampled_from([10_000, 0, 2**63 - 1, 2**63]))
def test_generated_records_are_analysed_or_refused(tmp_path_factory, make_node, threads, seconds, terms):
    # Any count or time in one record: an analysis or one line, no traceback.
    doc = survey({f"n{i}": make_node(f"n{i}", 0.010, runs=3) for i in range(3)}, None)
    r = doc["nodes"]["n0"]["runs"]["one"]["records"][1]
    r["threads"], r["seconds"] = threads, seconds
    for run_set in doc["nodes"]["n1"]["runs"].values():
        for rec in run_set["records"]:
            rec["terms"] = terms
    path = write(tmp_path_factory.mktemp("g") / "s.json", doc)
    try:
        nodes = load_surveys([path])
    except UserError as error:
        assert "\n" not in str(error) and path in str(error)
        return
    assert threads <= 16384 and seconds <= 1e7 and terms == 10_000
    rows, _, _ = analyze_nodes(nodes, 3.0, None)
    table(rows)


@pytest.mark.parametrize("args,said", [
    (["run", "--terms", "9999999999999999999999"], "--terms takes at most 9223372036854775807"),
    (["run", "--repeat", "1000001"], "--repeat takes at most 1000000"),
    (["run", "--threads", "16385"], "--threads takes at most 16384"),
    (["simulate", "--check", "--runs", "100000"], "--runs takes at most 1000"),
    (["simulate", "--nodes", "100000000"], "--nodes takes at most 100000"),
    (["simulate", "--trials", "100001"], "--trials 100000"),
    (["simulate", "--nodes", "100000", "--runs", "101"], "--runs 10000000"),
    (["simulate", "--nodes", "4", "--slow-nodes", "4"], "--slow-nodes takes 1 to"),
])
def test_run_and_simulate_refuse_sizes_past_their_bounds(tmp_path, args, said):
    # Refused before any job or draw: run once made every node missing with
    # status 0, simulate ended in a traceback.
    extra = ["--out", str(tmp_path / "s.json"), "--program", "/bin/true"] if args[0] == "run" else []
    done = tool(*args, *extra)
    assert one_line_refusal(done) and said in done.stderr, done.stderr
    assert not (tmp_path / "s.json").exists()


def test_the_programs_own_terms_bound():
    # survey run reads the most terms from the program's --help.
    program = os.environ.get("LARGESUM_PROGRAM") or shutil.which("largesum")
    if not program:
        pytest.skip("no largesum program (LARGESUM_PROGRAM or on PATH)")
    assert terms_most(program) == 2**63 - 1
    assert terms_most("/bin/true") is None


settings_values = st.one_of(st.none(), st.integers(0, 8), st.sampled_from(["all", "1", "close", "x"]))


@given(st.dictionaries(st.sampled_from(WORK_KEYS), settings_values),
       st.dictionaries(st.sampled_from(WORK_KEYS), settings_values))
def test_work_is_refused_exactly_where_a_shared_setting_differs(mine, theirs):
    # A setting only one side gives (an older file) is never held against it.
    differs = [k for k in WORK_KEYS if k in mine and k in theirs and mine[k] != theirs[k]]
    try:
        same_work(mine, "a.json", theirs, "b.json")
    except UserError as error:
        assert differs and "a.json" in str(error) and "b.json" in str(error)
    else:
        assert not differs


def test_a_cpu_that_lacks_the_kernel_runs_nothing_and_says_so():
    # The survey's task on a node whose program refuses the kernel (a kernel
    # of another architecture here): no runs of another kernel, and what the
    # program said, as the node's reason.
    program = os.environ.get("LARGESUM_PROGRAM") or shutil.which("largesum")
    if not program:
        pytest.skip("no largesum program (LARGESUM_PROGRAM or on PATH)")
    lacking = "neon" if os.uname().machine in ("x86_64", "AMD64") else "avx2"
    found = local_runs(program, 1, 2, 1000, 60, (lacking, None))
    entry = node_entry("here", {"here": found}, None, {"kernel": lacking})
    assert entry["runs"] == {} and f"cannot run the survey's kernel {lacking}: " in entry["refused"]
    assert "--kernel" in entry["refused"]
    rows, _, _ = analyze_nodes({"here": entry}, 3.0, None)
    assert rows["here"]["verdicts"] == ["unlike"]
    # The kernel it has runs as before.
    own = local_runs(program, 1, 2, 1000, 60, ("generic", None))
    assert [r["kernel"]["name"] for r in own["one"]["records"]] == ["generic", "generic"]
