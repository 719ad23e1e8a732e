# SPDX-License-Identifier: BSD-3-Clause
"""largesum-tools survey analyze on surveys made here from a real record: each
verdict (slow, wrong, placement, missing) on the node that earns it and on
no other, in a large group (modified z-score), a small one (rank test), a
group whose MAD is 0 and against a reference; the report, chart and drain
lines; bad input refused with status 2, a file that cannot be written with
status 1; and `check`, the console program (argv[1]) on this machine against
a report of its own runs made much slower and faster."""
import copy
import json
import os
import stat
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
# The console program, for the check of one node; without it that part is left out.
program = sys.argv[1] if len(sys.argv) > 1 else None
from support import TOOL, fail, finish  # noqa: E402
SURVEY = [*TOOL, "survey"]
with open(os.path.join(here, "..", "data", "record.json")) as f:
    template = json.load(f)
# The program's own sums of 10^6 terms (largesum --terms 1000000 [--threads 2] --json).
TERMS = 1_000_000
ONE_CORE_SUM = float.fromhex("0x1.a51a555e39726p+0")
TWO_THREAD_SUM = 1.6449330668487574


def record(node, seconds, threads, cpus=2, cpu_model=None, total=None):
    r = copy.deepcopy(template)
    r["machine"]["host"] = node
    if cpu_model:
        r["machine"]["cpu_model"] = cpu_model
    r["placement"]["host"] = node
    r["placement"]["allowed_cpus"] = list(range(cpus))
    r["placement"]["threads"] = [{"thread": t, "cpu": t, "cpu_at_end": t} for t in range(threads)]
    r["threads"] = r["threads_requested"] = threads
    r["terms"] = TERMS
    r["sum"] = ONE_CORE_SUM if threads == 1 else (total or TWO_THREAD_SUM)
    r["seconds"] = seconds
    return r


def node(name, base, spread=0.01, runs=15, **options):
    """A node whose runs lie evenly within `spread` of `base` seconds (all
    CPUs) and twice that (one CPU)."""
    def times(middle):
        return [middle * (1 + spread * (i / (runs - 1) - 0.5)) for i in range(runs)]
    return {"runs": {"all": {"threads": 2, "status": 0, "reason": None,
                             "records": [record(name, s, 2, **options) for s in times(base)]},
                     "one": {"threads": 1, "status": 0, "reason": None,
                             "records": [record(name, s, 1, **options) for s in times(2 * base)]}},
            "problem": None}


def survey(nodes):
    return {"format": "largesum-survey/1", "job": "7", "time_utc": "2026-12-15T03:00:00Z",
            "program": "/usr/bin/largesum", "terms": TERMS, "repeat": 15, "threads": "all",
            "timeout_s": 600, "nodes": nodes}


def analyze(tmp, doc, *options, name="survey.json"):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(doc if isinstance(doc, str) else json.dumps(doc))
    # Each case's report and chart go over the last one's.
    return subprocess.run([*SURVEY, "analyze", path, "--force", *options],
                          capture_output=True, text=True)


def verdicts(report_path):
    with open(report_path) as f:
        return {n["node"]: n["verdicts"] for n in json.load(f)["nodes"]}


with tempfile.TemporaryDirectory() as tmp:
    # Group A: eight nodes, the medians of the sound ones within 0.4% of
    # each other. n08 is 6% slower; n07 computed one wrong one-core sum; n06
    # was allowed one CPU of two; n09 never answered. Group B (another CPU):
    # b2's runs all lie 5% above b1's. Group C: one node alone.
    nodes = {f"n0{i}": node(f"n0{i}", 0.0300 * (1 + 0.001 * i)) for i in range(1, 8)}
    nodes["n08"] = node("n08", 0.0300 * 1.06)
    nodes["n07"]["runs"]["one"]["records"][2]["sum"] = ONE_CORE_SUM + 2**-52
    nodes["n06"] = node("n06", 0.0302, cpus=1)
    nodes["n09"] = {"runs": {}, "problem": "srun: error: n09: task 8: Exited with exit code 1"}
    nodes["b1"] = node("b1", 0.0400, cpu_model="Other CPU")
    nodes["b2"] = node("b2", 0.0420, cpu_model="Other CPU")
    nodes["c1"] = node("c1", 0.0500, cpu_model="Lone CPU")
    report = os.path.join(tmp, "report.json")
    png = os.path.join(tmp, "nodes.png")
    done = analyze(tmp, survey(nodes), "--json", report, "--chart", png, "--max-drain", "5")
    if done.returncode != 3:
        fail(f"a fleet with flagged nodes: exit {done.returncode}, want 3: {done.stderr}")
    else:
        got = verdicts(report)
        want = {"n08": ["slow"], "n07": ["wrong"], "n06": ["placement"], "n09": ["missing"],
                "b2": ["slow"], "b1": ["ok"], "c1": ["ok"]}
        want.update({f"n0{i}": ["ok"] for i in range(1, 6)})
        for name, verdict in want.items():
            if got.get(name) != verdict:
                fail(f"{name}: verdict {got.get(name)}, want {verdict}")
        with open(report) as f:
            rows = {n["node"]: n for n in json.load(f)["nodes"]}
        if not any("alone in its group" in note for note in rows["c1"]["notes"]):
            fail("c1: no note that it is alone in its group")
        # 6% above the others, 5.5% above the group's median, which it is in.
        if not any("5.5% slower than its group (z" in reason for reason in rows["n08"]["reasons"]):
            fail(f"n08: reasons {rows['n08']['reasons']} do not give the 5.5%")
    with open(png, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            fail("the chart is not a PNG")
    # Without --drain, the lines that would drain each flagged node, quoted.
    drains = [line for line in done.stdout.splitlines() if line.startswith("scontrol ")]
    if len(drains) != 5 or not any(line.startswith("scontrol update NodeName=n08 State=DRAIN "
                                                   "'Reason=largesum: 5.5% slower") for line in drains):
        fail(f"drain lines: {drains}")

    # No drain without evidence: each case's status, what stderr says, and
    # no drain line. A fleet whose every node (or most of a larger one) is
    # flagged alike failed itself (a wrong program, unlike work); more
    # flagged nodes than --max-drain allows drain none; a node far out of a
    # group too small for its runs is inconclusive, never ok or slow.
    def missing_fleet(count):
        return {f"m{i}": {"runs": {}, "problem": "exited with status 127"} for i in range(count)}

    def wrong_fleet(count, bad):
        fleet = {f"w{i}": node(f"w{i}", 0.03) for i in range(count)}
        for i in range(bad):
            for r in fleet[f"w{i}"]["runs"]["one"]["records"]:
                r["sum"] = ONE_CORE_SUM + 2**-52
        return fleet

    few = {name: node(name, base, runs=3) for name, base in (("f1", 0.03), ("f2", 0.03 * 6.24))}
    for label, fleet, options, want, says in (
            ("every node missing", missing_fleet(2), ["--drain"], 4, "2 of 2 nodes are missing"),
            ("3 of 5 wrong", wrong_fleet(5, 3), ["--drain"], 4, "3 of 5 nodes are wrong"),
            ("2 of 5 wrong", wrong_fleet(5, 2), ["--max-drain", "2"], 3, None),
            ("beyond --max-drain 1", wrong_fleet(5, 2), ["--max-drain", "1", "--drain"], 4,
             "2 nodes flagged, more than --max-drain 1 allows (1 of 5): nothing drained"),
            ("beyond the default 10%", wrong_fleet(12, 2), ["--drain"], 4, "(1 of 12)"),
            ("3 runs each, 624%", few, [], 3, None)):
        done = analyze(tmp, survey(fleet), *options, "--json", os.path.join(tmp, "case.json"))
        drained = [line for line in done.stdout.splitlines()
                   if line.startswith("scontrol ") or line.endswith(": drained")]
        if done.returncode != want or (says and says not in done.stderr) or (want == 4 and drained):
            fail(f"{label}: exit {done.returncode}, want {want}; stderr {done.stderr!r}; {drained}")
    got = verdicts(os.path.join(tmp, "case.json"))
    if got != {"f1": ["ok"], "f2": ["inconclusive"]}:
        fail(f"3 runs each, one node at 624%: verdicts {got}")
    got = analyze(tmp, survey(wrong_fleet(5, 2)), "--max-drain", "40%")
    if sum(line.startswith("scontrol update NodeName=w") for line in got.stdout.splitlines()) != 2:
        fail(f"2 of 5 wrong: drain lines {got.stdout!r}")
    # Drain lines that cannot be printed are a failure: one line, status 1,
    # for a full disk and for a closed standard output (Python dropped every
    # line of it unseen, status 0).
    path = os.path.join(tmp, "two-wrong.json")
    with open(path, "w") as f:
        json.dump(survey(wrong_fleet(5, 2)), f)
    for what, out in (("on a full disk", "/dev/full"), ("closed", None)):
        with open(out or os.devnull, "w") as sink:
            done = subprocess.run([*SURVEY, "analyze", path, "--max-drain", "2"],
                                  stdout=sink if out else subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True, close_fds=True,
                                  preexec_fn=None if out else (lambda: os.close(1)))
        lines = done.stderr.strip().splitlines()
        if done.returncode != 1 or len(lines) != 1 or "cannot write to standard output" not in lines[0]:
            fail(f"standard output {what}: exit {done.returncode}, {done.stderr[-300:]!r}")
    # check's rates come from the noise model exactly: they agree with a
    # direct simulation where they are large enough to count (5 runs, 2%
    # noise), and the default runs meet the target (at most 10^-6 false
    # drains per check at 1% noise, a node 10% slow caught at 0.99 or more).
    import numpy
    from scipy.stats import t as student_t
    done = subprocess.run([*SURVEY, "simulate", "--check", "--runs", "5", "--json"],
                          capture_output=True, text=True)
    exact = {r["noise_percent"]: r["false_drain_per_check"] for r in json.loads(done.stdout)}
    rng = numpy.random.default_rng(7)
    scale = 0.02 / (1.4826 * student_t.ppf(0.75, 3.0))
    medians = numpy.median(scale * rng.standard_t(3.0, size=(200_000, 2, 5)), axis=2)
    counted = float(numpy.mean((medians > 0.03).any(axis=1)))
    if abs(counted - exact[2.0]) > 4 * (exact[2.0] / 200_000) ** 0.5:
        fail(f"check at 5 runs, 2% noise: {exact[2.0]:.4g} from the model, {counted:.4g} counted")
    done = subprocess.run([*SURVEY, "simulate", "--check", "--slow", "10", "--json",
                           "--runs", "11"], capture_output=True, text=True)
    at = {r["noise_percent"]: r for r in json.loads(done.stdout)}
    if not (at[1.0]["false_drain_per_check"] <= 1e-6 and at[1.0]["detection_rate"] >= 0.99):
        fail(f"check's default 11 runs at 1% noise: {at[1.0]}")

    # Surveys of unlike work are refused, not held against each other.
    small = {"s1": node("s1", 0.03)}
    for r in small["s1"]["runs"]["all"]["records"] + small["s1"]["runs"]["one"]["records"]:
        r["terms"] = 10_000
    path_big, path_small = os.path.join(tmp, "big.json"), os.path.join(tmp, "small.json")
    for path, fleet in ((path_big, {"b": node("b", 0.03)}), (path_small, small)):
        with open(path, "w") as f:
            json.dump(survey(fleet), f)
    done = subprocess.run([*SURVEY, "analyze", path_big, path_small, "--drain"],
                          capture_output=True, text=True)
    if done.returncode != 2 or "unlike work: 10000 terms" not in done.stderr or "drained" in done.stdout:
        fail(f"surveys of 10^4 and 10^6 terms: exit {done.returncode}, {done.stderr!r}")
    # A tie of two nodes' all-CPU sums: the wrong one is wrong whatever the
    # names, since the sums are held to the order, not to a vote.
    for names in (("t1", "t2"), ("t2", "t1")):
        tie = {name: node(name, 0.03) for name in names}
        for r in tie[names[0]]["runs"]["all"]["records"]:
            r["sum"] = TWO_THREAD_SUM + 1e-9
        analyze(tmp, survey(tie), "--json", os.path.join(tmp, "tie.json"))
        got = verdicts(os.path.join(tmp, "tie.json"))
        if got != {names[0]: ["wrong"], names[1]: ["ok"]}:
            fail(f"a tie of all-CPU sums, {names[0]} off: verdicts {got}")

    # Two threads on one CPU: a placement fault where they were bound, a
    # moment's meeting where they were not.
    shared = {name: node(name, 0.03) for name in ("p1", "p2", "p3")}
    for name, bind in (("p1", "close"), ("p2", "false")):
        for r in shared[name]["runs"]["all"]["records"]:
            r["openmp"]["proc_bind"] = bind
            r["placement"]["threads"][1]["cpu"] = 0
    report_shared = os.path.join(tmp, "shared.json")
    analyze(tmp, survey(shared), "--json", report_shared)
    got = verdicts(report_shared)
    if got.get("p1") != ["placement"] or got.get("p2") != ["ok"] or got.get("p3") != ["ok"]:
        fail(f"threads on one CPU: verdicts {got}")

    # Where SciPy or Matplotlib is missing, the part that needs it says which
    # package holds it (status 1), not a traceback: a fixture shadows each.
    hidden = os.path.join(tmp, "hidden")
    for module in ("scipy", "matplotlib"):
        os.makedirs(os.path.join(hidden, module))
        with open(os.path.join(hidden, module, "__init__.py"), "w") as f:
            f.write("raise ImportError('shadowed by the test')\n")
    pair = os.path.join(tmp, "pair.json")
    with open(pair, "w") as f:
        json.dump(survey({name: nodes[name] for name in ("b1", "b2")}), f)
    for options, package in (((), "python3-scipy"),
                             (("--reference", report, "--chart", png), "python3-matplotlib")):
        done = subprocess.run([*SURVEY, "analyze", pair, "--force", *options],
                              capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=hidden))
        if done.returncode != 1 or f"(Debian: {package})" not in done.stderr \
                or "Traceback" in done.stderr:
            fail(f"analyze {' '.join(options)} without {package}: exit {done.returncode}, "
                 f"{done.stderr!r}")

    # A group whose sound nodes have one median (MAD 0): a node 4% slower is
    # outside it, one 2% slower is inside the threshold.
    flat = {f"f{i}": node(f"f{i}", 0.03) for i in range(1, 6)}
    flat["f6"] = node("f6", 0.03 * 1.04)
    flat["f7"] = node("f7", 0.03 * 1.02)
    report_flat = os.path.join(tmp, "flat.json")
    analyze(tmp, survey(flat), "--json", report_flat)
    got = verdicts(report_flat)
    if got.get("f6") != ["slow"] or got.get("f7") != ["ok"] or got.get("f1") != ["ok"]:
        fail(f"MAD of 0: verdicts {got}")

    # Against the reference that the flat group's report gives, one node
    # alone: 5% slower is flagged, 1% is not.
    for name, factor, want, status in (("r1", 1.05, ["slow"], 3), ("r2", 1.01, ["ok"], 0)):
        report_ref = os.path.join(tmp, f"{name}.json")
        done = analyze(tmp, survey({name: node(name, 0.03 * factor)}), "--reference", report_flat,
                       "--json", report_ref, name="alone.json")
        if done.returncode != status or verdicts(report_ref).get(name) != want:
            fail(f"{name} against the reference: exit {done.returncode}, "
                 f"{verdicts(report_ref).get(name)}: {done.stderr}")

    # Bad input: one line, status 2.
    hostile = survey({"x": node("x", 0.03)})
    hostile["nodes"] = {"a;reboot": node("a", 0.03)}
    broken_record = survey({"y": node("y", 0.03)})
    broken_record["nodes"]["y"]["runs"]["all"]["records"][0]["seconds"] = "fast"
    for what, doc, options in (
            ("not JSON", "{", ()),
            ("another format", {"format": "other/1", "nodes": {}}, ()),
            ("a node name with a shell's characters", hostile, ()),
            ("seconds as text", broken_record, ()),
            ("no nodes", survey({}), ()),
            ("a threshold of 0", survey({"x": node("x", 0.03)}), ("--threshold", "0")),
            ("a reference that is no report", survey({"x": node("x", 0.03)}),
             ("--reference", os.path.join(tmp, "survey.json")))):
        done = analyze(tmp, doc, *options)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or len(lines) != 1 or "Traceback" in done.stderr:
            fail(f"{what}: exit {done.returncode}, {done.stderr!r}")
    # The same node in two survey files.
    with open(os.path.join(tmp, "one.json"), "w") as f:
        json.dump(survey({"d": node("d", 0.03)}), f)
    done = subprocess.run([*SURVEY, "analyze", os.path.join(tmp, "one.json"),
                           os.path.join(tmp, "one.json")], capture_output=True, text=True)
    if done.returncode != 2 or "another survey file" not in done.stderr:
        fail(f"a node in two files: exit {done.returncode}, {done.stderr!r}")
    # A report that cannot be written: status 1. A device is written to, never
    # replaced by a file.
    for path, status in (("/dev/full", 1), (os.path.join(tmp, "no", "report.json"), 1),
                         ("/dev/null", 0)):
        done = analyze(tmp, survey({"x": node("x", 0.03)}), "--json", path)
        if done.returncode != status or (status == 1 and "cannot write" not in done.stderr):
            fail(f"--json {path}: exit {done.returncode}, {done.stderr!r}")
        if path.startswith("/dev/") and not stat.S_ISCHR(os.stat(path).st_mode):
            fail(f"--json {path} replaced the device")
    # run outside an allocation says so.
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
    done = subprocess.run([*SURVEY, "run", "--out", os.path.join(tmp, "x.json"), "--program",
                           "/bin/true"], capture_output=True, text=True, env=env)
    if done.returncode != 2 or "not inside a Slurm allocation" not in done.stderr:
        fail(f"run outside an allocation: exit {done.returncode}, {done.stderr!r}")

    # Generated from the format: one member of a survey, of a node or of a
    # record replaced by any JSON value or removed. Reading and analysing it
    # either works or ends in the tool's own one-line error.
    from hypothesis import given, settings
    from hypothesis import strategies as st

    import hostile_json
    from largesum_tools.common import UserError
    from largesum_tools.survey import analysis as survey_tool
    from largesum_tools.survey.inputs import load_surveys
    sound = survey({"h1": node("h1", 0.03, runs=3), "h2": node("h2", 0.031, runs=3)})
    paths = st.sampled_from([
        ("format",), ("nodes",), ("nodes", "h1"), ("nodes", "h1", "runs"), ("nodes", "h1", "problem"),
        ("nodes", "h1", "runs", "all"), ("nodes", "h1", "runs", "one", "records"),
        ("nodes", "h1", "runs", "all", "records", 0),
        *[("nodes", "h2", "runs", "all", "records", 1, key) for key in
          ("seconds", "sum", "threads", "terms", "schema", "machine", "placement", "kernel", "openmp")],
        ("nodes", "h2", "runs", "one", "records", 2, "machine", "cpu"),
        ("nodes", "h2", "runs", "all", "records", 0, "placement", "threads"),
        ("nodes", "h2", "runs", "all", "records", 0, "placement", "allowed_cpus")])

    @settings(hostile_json.fixed, max_examples=150)
    @given(paths, hostile_json.values_or_removal)
    def hostile(path, value):
        doc = hostile_json.replaced(copy.deepcopy(sound), path, value)
        target = os.path.join(tmp, "hostile.json")
        with open(target, "w") as f:
            json.dump(doc, f)
        try:
            nodes = load_surveys([target])
        except UserError as error:
            assert "\n" not in str(error) and target in str(error)
            return
        rows, groups, _ = survey_tool.analyze_nodes(nodes, 3.0, None)
        survey_tool.table(rows)
        json.dumps(groups)

    try:
        hostile()
    except Exception as error:
        fail(f"generated survey: {error!r}")

    # simulate: the rule's power on drawn fleets (seeded, so the same rates
    # every time). Catches a rule that misses a clearly slow node, one that
    # flags healthy ones at the noise level, and a sum check that misses a
    # flipped bit.
    for nodes_n, slow, noise, least, most in ((16, 10, 0.5, 0.99, 0.001), (256, 5, 1, 0.99, 0.001),
                                              (16, 0, 1, 0.0, 0.01), (2, 10, 0.5, 0.99, 0.01)):
        done = subprocess.run([*SURVEY, "simulate", "--nodes", str(nodes_n), "--slow",
                               str(slow), "--noise", str(noise), "--trials", "100", "--json"],
                              capture_output=True, text=True)
        try:
            got = json.loads(done.stdout)
        except ValueError:
            fail(f"simulate {nodes_n} {slow} {noise}: exit {done.returncode}, {done.stderr!r}")
            continue
        if not (got["detection_rate"] >= least if slow else got["detection_rate"] <= most) \
                or got["false_alarm_rate"] > most or got["wrong_sum_detection_rate"] != 1.0 \
                or got["wrong_sum_false_alarm_rate"] != 0.0:
            fail(f"simulate {nodes_n} nodes, {slow}% slow, {noise}% noise: {got}")
    # A simulated fleet of 100 nodes as a survey file: too many for a name
    # under each point (the chart once asked for an image too wide to draw);
    # the slow node and the wrong one are found.
    big = os.path.join(tmp, "big.json")
    subprocess.run([*SURVEY, "simulate", "--nodes", "100", "--trials", "1", "--force",
                    "--survey-out", big], capture_output=True, check=True)
    big_report, big_png = os.path.join(tmp, "big-report.json"), os.path.join(tmp, "big.png")
    done = subprocess.run([*SURVEY, "analyze", big, "--json", big_report,
                           "--chart", big_png], capture_output=True, text=True)
    got = verdicts(big_report) if done.returncode == 3 else {}
    if got.get("sim00000") != ["slow"] or got.get("sim00001") != ["wrong"] \
            or sum(v == ["ok"] for v in got.values()) != 98 or not os.path.getsize(big_png):
        fail(f"a simulated fleet of 100: exit {done.returncode}, {done.stderr[-300:]!r}")
    done = subprocess.run([*SURVEY, "simulate", "--nodes", "1"], capture_output=True,
                          text=True)
    if done.returncode != 2 or "--nodes takes 2 or more" not in done.stderr:
        fail(f"simulate --nodes 1: exit {done.returncode}, {done.stderr!r}")

    # check: this machine against a report made from its own runs, with the
    # report's medians set a hundred times slower (ok) and faster (slow);
    # a check of other threads than the report's is unlike work, refused. One
    # thread in both: a busy machine slows a team's barriers far more than
    # one thread, and the verdict must not follow the machine's load.
    if program:
        def local(threads, *work, env=None):
            done = subprocess.run([program, "--threads", str(threads), "--repeat", "3", "--terms",
                                   "100000", *work, "--json"], capture_output=True, text=True,
                                  check=True, env=dict(os.environ, **(env or {})))
            return {"threads": threads, "status": 0, "reason": None,
                    "records": [json.loads(line) for line in done.stdout.splitlines()]}

        def report_of(name, *work, env=None):
            path = os.path.join(tmp, name)
            runs = {"all": local(1, *work, env=env), "one": local(1, *work, env=env)}
            # Its runs had one thread, as the checks held to it do.
            doc = dict(survey({"self": {"runs": runs, "problem": None}}), threads="1")
            analyze(tmp, doc, "--json", path, name="self.json")
            with open(path) as f:
                return path, json.load(f)

        # The check runs the work of the report's group, whatever this process
        # would choose: the automatic kernel at a share it does not choose
        # (where the kernel has shares), and another kernel than its own. A
        # check that ran its own choice found no group like itself.
        base, made = report_of("base.json")
        forced, _ = report_of("forced.json", env={"LARGESUM_FMA_EIGHTHS": "7"})
        generic, _ = report_of("generic.json", "--kernel", "generic")
        for path in (base, forced, generic):
            with open(path) as f:
                report = json.load(f)
            for factor, want, says in ((100.0, 0, ": ok"), (0.01, 3, ": slow: ")):
                scaled = copy.deepcopy(report)
                for figures in scaled["groups"].values():
                    for kind in ("all", "one"):
                        figures[kind]["median_s"] *= factor
                ref = os.path.join(tmp, "scaled.json")
                with open(ref, "w") as f:
                    json.dump(scaled, f)
                done = subprocess.run([*SURVEY, "check", "--reference", ref, "--screen", "none",
                                       "--program", program, "--repeat", "3", "--threads", "1"],
                                      capture_output=True, text=True,
                                      env=dict(os.environ, SLURMD_NODENAME="probe"))
                lines = done.stdout.strip().splitlines()
                if done.returncode != want or len(lines) != 1 \
                        or not lines[0].startswith("largesum: probe") or says not in lines[0]:
                    fail(f"check against {os.path.basename(path)}'s medians x{factor}: exit "
                         f"{done.returncode}, {done.stdout!r} {done.stderr!r}")
        done = subprocess.run([*SURVEY, "check", "--reference", base, "--screen", "none",
                               "--program", program, "--repeat", "1"], capture_output=True,
                              text=True, env=dict(os.environ, SLURMD_NODENAME="probe"))
        if done.returncode != 2 or "unlike work: threads 'all' in this check" not in done.stderr:
            fail(f"check of all CPUs against one thread's report: exit {done.returncode}, "
                 f"{done.stderr!r}")
        # References this node cannot be held to are refused, not drained: a
        # group of a kernel that this CPU cannot run, and groups that are
        # other machines'.
        def lacking_kernel(report):
            next(iter(report["groups"].values()))["kernel"] = "no_such_kernel"

        def other_machines(report):
            report["groups"] = {"Another CPU": next(iter(report["groups"].values()))}

        ref = os.path.join(tmp, "unlike.json")
        for label, change, says in (
                ("a kernel this CPU lacks", lacking_kernel,
                 "cannot run the group's kernel no_such_kernel"),
                ("other machines", other_machines, "no group like this node")):
            unlike = copy.deepcopy(made)
            change(unlike)
            with open(ref, "w") as f:
                json.dump(unlike, f)
            done = subprocess.run([*SURVEY, "check", "--reference", ref, "--screen", "none",
                                   "--program", program, "--repeat", "1", "--threads", "1"],
                                  capture_output=True, text=True)
            if done.returncode != 2 or says not in done.stderr:
                fail(f"check against {label}: exit {done.returncode}, {done.stderr!r}")
        # A program that cannot start is the caller's mistake (2) and drains
        # nothing; one that dies on the node is the node's (3, with the signal).
        dead = os.path.join(tmp, "dies.sh")
        with open(dead, "w") as f:
            f.write("#!/bin/sh\nkill -KILL $$\n")
        plain = os.path.join(tmp, "plain.txt")
        with open(plain, "w") as f:
            f.write("not a program\n")
        os.chmod(dead, 0o755)
        for given, want, says in ((plain, 2, "not an executable file"),
                                  ("/bin/false", 2, "failed: exit status 1"),
                                  (dead, 3, "ended by signal 9")):
            done = subprocess.run([*SURVEY, "check", "--reference", base, "--screen", "none",
                                   "--program", given, "--repeat", "1", "--threads", "1"],
                                  capture_output=True, text=True,
                                  env=dict(os.environ, SLURMD_NODENAME="probe"))
            if done.returncode != want or says not in done.stdout + done.stderr:
                fail(f"check with {os.path.basename(given)}: exit {done.returncode}, "
                     f"{done.stdout!r} {done.stderr!r}")
        # The check runs the per-CPU screen after the runs: the shipped one
        # beside the program (sound: ok), the test build flipping a bit on
        # one CPU (wrong, that CPU named), and a mistyped one (refused, 2).
        screen = os.path.join(os.path.dirname(program), "largesum_screen")
        inject = os.path.join(os.path.dirname(program), "largesum_screen_inject")
        if os.path.exists(screen) and os.path.exists(inject):
            cpu = sorted(os.sched_getaffinity(0))[-1]
            flipping = os.path.join(tmp, "flipping_screen.sh")
            with open(flipping, "w") as f:
                f.write(f'#!/bin/sh\nexec {inject} --inject-cpu {cpu} --inject-site sum '
                        f'--inject-bit 30 --inject-variant 0 "$@"\n')
            os.chmod(flipping, 0o755)
            lowered = copy.deepcopy(made)
            for figures in lowered["groups"].values():
                for kind in ("all", "one"):
                    figures[kind]["median_s"] *= 100.0
            ref = os.path.join(tmp, "lowered.json")
            with open(ref, "w") as f:
                json.dump(lowered, f)
            for given, want, says in ((None, 0, ": ok"),
                                      (flipping, 3, f"wrong: the screen named CPU {cpu} ("),
                                      (os.path.join(tmp, "no_screen"), 2, "not an executable file")):
                extra = ["--screen", given] if given else []
                done = subprocess.run([*SURVEY, "check", "--reference", ref, *extra,
                                       "--screen-seconds", "1", "--program", program,
                                       "--repeat", "3", "--threads", "1"], capture_output=True,
                                      text=True, env=dict(os.environ, SLURMD_NODENAME="probe"))
                if done.returncode != want or says not in done.stdout + done.stderr:
                    fail(f"check with the screen {given}: exit {done.returncode}, "
                         f"{done.stdout!r} {done.stderr!r}")
        else:
            print("the screen in the check: left out, no largesum_screen beside the program")
    else:
        print("check: left out, no program given")

sys.exit(finish("survey analysis"))
