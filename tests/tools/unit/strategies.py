# SPDX-License-Identifier: BSD-3-Clause
"""Hypothesis strategies for the tools' inputs: node names, records, survey
files, survey reports and the argument lists of every command, valid ones
mixed with hostile ones (wrong types, huge numbers, NaN as text, long
strings, odd names, duplicate keys, deep nesting)."""
import copy
import json
import os

from hypothesis import strategies as st

from conftest import ONE, SOURCE, TEMPLATE, TERMS
from largesum_tools.survey.order import team_sums

# The right all-CPU sum of TERMS on two threads.
TWO = sum(team_sums(TERMS, 2))

# Numbers JSON writes but no double holds, or whose reciprocal overflows.
EXTREME = [10**401, -(10**401), 2**64, -1, 0, 5e-324, 2.5e-310, 1.7e308, -1.7e308]
hostile_scalars = (st.none() | st.booleans() | st.integers() | st.floats()
                   | st.sampled_from(EXTREME) | st.text(max_size=12)
                   | st.sampled_from(["NaN", "Infinity", "-Infinity", "1e999", "0x10", " 1",
                                    "x" * 5000]))
hostile_values = st.recursive(
    hostile_scalars,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner, max_size=3),
    max_leaves=8)

# Names Slurm takes, and names that must never reach scontrol as one: its
# keywords, its host-list syntax, options, shell and key=value text.
valid_node_names = st.from_regex(r"\A[A-Za-z0-9][A-Za-z0-9._-]{0,20}\Z")
odd_node_names = st.sampled_from([
    "ALL", "all", "", "-n1", "--help", "n[1-4]", "n1,n2", "n 1", "n1\n", "NodeName=x", "State=DRAIN",
    "$(touch pwned)", "`id`", "n1;id", "../n1", ".", "n\x00", "ñodo", "x" * 300, "n" * 256, "n*",
    "Reason=x", "'n1'", "n1 State=RESUME"])
# One name in thirty odd, so that most surveys of a dozen nodes get as far
# as the drain.
node_names = st.integers(0, 29).flatmap(lambda k: odd_node_names if k == 0 else valid_node_names)


def record(node, threads, seconds, sum_, cpus=2, model=None, terms=TERMS):
    r = copy.deepcopy(TEMPLATE)
    r["machine"]["host"] = r["placement"]["host"] = node
    if model:
        r["machine"]["cpu_model"] = model
    r["placement"]["allowed_cpus"] = list(range(cpus))
    r["placement"]["threads"] = [{"thread": t, "cpu": t % max(cpus, 1)} for t in range(threads)]
    r["threads"], r["terms"], r["seconds"], r["sum"] = threads, terms, seconds, sum_
    return r


@st.composite
def entries(draw, node, fleet_base=0.01):
    """One node's survey entry: runs on all CPUs and on one near the fleet's
    time or well above it, a sum that is right or off, or a node that never
    answered."""
    base = fleet_base * (1 + draw(st.floats(0, 0.004)))
    runs = draw(st.integers(1, 7))
    slow = draw(st.sampled_from([1.0] * 6 + [1.2, 2.0]))
    wrong = draw(st.integers(0, 7)) == 0
    cpus = draw(st.sampled_from([2, 2, 2, 1]))
    model = draw(st.sampled_from([None, None, "Other CPU"]))
    if draw(st.integers(0, 9)) == 0:
        return {"runs": {}, "problem": draw(st.sampled_from(["no output from the node", "timed out"]))}
    spread = [base * slow * (1 + 0.01 * i / runs) for i in range(runs)]
    return {"runs": {
        "all": {"threads": 2, "status": 0, "reason": None,
                "records": [record(node, 2, s, TWO, cpus, model) for s in spread]},
        "one": {"threads": 1, "status": 0, "reason": None,
                "records": [record(node, 1, 2 * s, ONE + (1e-9 if wrong else 0), cpus, model)
                            for s in spread]}},
        "problem": None}


@st.composite
def surveys(draw, names=None):
    """A survey document of 1 to 12 nodes, mostly well formed."""
    names = valid_node_names if names is None else names
    chosen = draw(st.lists(names, min_size=1, max_size=12, unique=True))
    base = draw(st.floats(0.001, 0.1))
    nodes = {n: draw(entries(n, base)) for n in chosen}
    survey = {"format": "largesum-survey/1", "job": "7", "time_utc": "2026-12-15T03:00:00Z",
              "program": "/usr/bin/largesum", "terms": TERMS, "repeat": 7, "threads": "all",
              "timeout_s": 600, "nodes": nodes}
    # The job's node list, as survey run records it: every node, or one short.
    job = draw(st.sampled_from(["none", "none", "all", "short"]))
    if job != "none":
        survey["job_nodes"] = chosen[1:] if job == "short" else chosen
    return survey


@st.composite
def reports(draw):
    """A survey report (a --reference), its groups' medians drawn."""
    group = TEMPLATE["machine"]["cpu_model"] + " · x"
    figures = {k: {"median_s": draw(st.floats(1e-4, 1.0)), "mad_s": draw(st.floats(0, 0.01)),
                   "nodes": draw(st.integers(1, 20))} for k in ("all", "one")}
    return {"format": "largesum-survey-report/1", "threshold_percent": 3.0, "terms": TERMS,
            "known_one_core_sums": {}, "groups": {group: figures}, "nodes": [], "drain": {}}


with open(os.path.join(SOURCE, "tests", "data", "bench_sample.json")) as f:
    BENCH = json.load(f)
with open(os.path.join(SOURCE, "tests", "upstream_bugs.json")) as f:
    UPSTREAM = json.load(f)


@st.composite
def record_files(draw):
    """A file of 1 to 8 runs of one build, as compare reads them: a list,
    written one record a line (records_text)."""
    runs = draw(st.integers(1, 8))
    base = draw(st.floats(0.001, 1.0))
    return [dict(TEMPLATE, seconds=base * (1 + 0.01 * i)) for i in range(runs)]


def records_text(doc):
    """Records one after another, as `largesum --json >> FILE` leaves them."""
    return doc if not isinstance(doc, list) else "\n".join(json.dumps(r) for r in doc)


def paths_in(doc):
    """Every path of keys and indices into `doc`."""
    yield ()
    items = doc.items() if isinstance(doc, dict) else enumerate(doc) if isinstance(doc, list) else ()
    for key, value in items:
        for rest in paths_in(value):
            yield (key, *rest)


@st.composite
def mutated(draw, doc, kept=1):
    """`doc` with a member replaced by a hostile value or removed, or, kept
    times in kept + 2, as it is."""
    if draw(st.integers(0, kept + 1)) < kept:
        return doc
    doc = copy.deepcopy(doc)
    path = draw(st.sampled_from([p for p in paths_in(doc) if p]))
    parent = doc
    for key in path[:-1]:
        parent = parent[key]
    if draw(st.booleans()):
        parent[path[-1]] = draw(hostile_values)
    elif isinstance(parent, dict):
        del parent[path[-1]]
    else:
        parent.pop(path[-1])
    return doc


@st.composite
def texts_of(draw, doc):
    """`doc` as the text of a file: JSON, or JSON that a reader must refuse or
    take with care (a key given twice, NaN, nesting past the recursion limit,
    cut short, not UTF-8, empty)."""
    text = records_text(doc) if isinstance(doc, list) else json.dumps(doc)
    if not isinstance(text, str):
        text = json.dumps(text)
    how = draw(st.sampled_from(["plain"] * 6 + ["duplicate", "nan", "deep", "cut", "bytes", "empty"]))
    if how == "duplicate" and text.startswith("{") and len(text) > 2:
        text = '{"format": "largesum-survey/1", "nodes": {}, ' + text[1:]
    elif how == "nan":
        text = text.replace("0.", "NaN, \"x\": 0.", 1)
    elif how == "deep":
        depth = draw(st.sampled_from([50, 5000, 100000]))
        text = '{"format": "largesum-survey/1", "nodes": ' + "[" * depth + "]" * depth + "}"
    elif how == "cut":
        text = text[:draw(st.integers(0, max(0, len(text) - 1)))]
    elif how == "bytes":
        return text.encode()[:40] + b"\xff\xfe" + text.encode()[40:]
    elif how == "empty":
        text = ""
    return text.encode()


def max_drains():
    return (st.integers(0, 20).map(str) | st.sampled_from(["0%", "10%", "50%", "100%", "33.3%"])
            | st.sampled_from(["-1", "101%", "1e3", "", "x", "10%%", "9999999", "NaN%"]))


# Words that any command may meet: options it lacks, empty, long and odd
# text (no NUL byte, which no command line can hold).
odd_words = st.sampled_from(["", "-", "--", "--bogus", "-x", "--json=", "--force=1", "x" * 3000,
                             "--help", "--version", "ñ", "--threshold", "=", "@file"])
numbers = (st.integers(-3, 40).map(str)
           | st.sampled_from(["0", "1e3", "nan", "inf", "-inf", "1" * 400, "0x10", "", " 3", "3.5"]))
# The words naming files, all under the example's folder: inputs that
# exist, outputs that do not, a folder, a device, a link.
INPUTS = ["in0.json", "in1.json", "ref.json"]
OUTPUTS = ["out.json", "out.png", "outdir", "sub/out.json"]
SPECIAL = [".", "/dev/null", "/dev/full", "missing.json", "link.json", "folder"]
file_words = st.sampled_from(INPUTS + OUTPUTS + SPECIAL)


def words(max_size):
    """Text a command line can hold: no NUL, no lone surrogate."""
    return st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\x00"),
                   max_size=max_size)


def option(name, value):
    return st.builds(lambda v: [name, v], value) | st.builds(lambda v: [f"{name}={v}"], value)


def argument_lists(head, options, positional=st.nothing(), max_options=4):
    """`head` (the command's words) and a drawn mix of its options, positional
    words and odd words, in any order."""
    word_lists = st.one_of(*[option(n, v) for n, v in options], positional.map(lambda w: [w]),
                           odd_words.map(lambda w: [w]))
    return st.lists(word_lists, max_size=max_options).map(
        lambda parts: head + [w for part in parts for w in part])


# What a survey simulation may cost here: a few fleets of a few nodes.
small = st.integers(1, 12).map(str) | st.sampled_from(["0", "-1", "x", "", "1.5"])
COMMAND_ARGUMENTS = {
    "survey analyze": argument_lists(
        ["survey", "analyze"],
        [("--json", file_words), ("--chart", file_words), ("--reference", file_words),
         ("--max-drain", max_drains()), ("--threshold", numbers)],
        file_words, max_options=5),
    "survey simulate": argument_lists(
        ["survey", "simulate"],
        [("--nodes", small), ("--runs", small), ("--trials", small), ("--slow", numbers),
         ("--noise", numbers), ("--threshold", numbers), ("--seed", numbers),
         ("--survey-out", file_words)], st.sampled_from(["--json", "--check"])),
    # No Slurm allocation here: run is refused before any srun.
    "survey run": argument_lists(
        ["survey", "run"],
        [("--out", file_words), ("--repeat", numbers), ("--timeout", numbers), ("--terms", numbers),
         ("--threads", numbers | st.just("all")), ("--program", file_words),
         ("--screen", file_words | st.just("none")), ("--screen-seconds", numbers)],
        st.just("--force")),
    "compare": argument_lists(
        ["compare"], [("--out", file_words), ("--baseline", words(8)),
                      ("--label", words(8)),
                      ("--allow-different", st.sampled_from(["terms", "threads", "kernel", "x"]))],
        file_words | st.just("--force")),
    "records append": argument_lists(
        ["records", "append"], [("--emulator", words(20)), ("--round", numbers)],
        file_words, max_options=3),
    "plot": argument_lists(["plot"], [("--out", file_words), ("--label", words(8))],
                           file_words | st.just("--table")),
    "upstream-match": argument_lists(
        ["upstream-match"], [("--table", file_words)],
        file_words | st.sampled_from(["open-mpi/ompi#3035", "mpi_slurm", "x"])),
}
# cluster-bench would start the test cluster: it gets a cluster script of
# the example's folder, which refuses to start (cluster.sh), and programs
# that are executable files there (prog.sh) or not.
COMMAND_ARGUMENTS["cluster-bench"] = argument_lists(
    ["cluster-bench", "--cluster", "cluster.sh"],
    [("--openmpi", file_words | st.just("prog.sh")), ("--mpich", file_words | st.just("prog.sh")),
     ("--terms", numbers), ("--repeat", numbers), ("--launches", numbers), ("--dir", file_words)])
# The entry point itself: its commands' names (but simulate, whose defaults
# take a while, and check, which runs a program) among odd words.
COMMAND_ARGUMENTS["largesum-tools"] = st.lists(
    st.sampled_from(["survey", "compare", "records", "plot", "cluster-bench", "upstream-match", "run",
                     "analyze", "append", "--version", "-h", "Survey", "survey "]) | odd_words,
    max_size=3)
COMMANDS = sorted(COMMAND_ARGUMENTS)
# Where a command is told to write: the words after these options, and
# records append's FILE.
OUTPUT_OPTIONS = ("--json", "--chart", "--survey-out", "--out")


def named_outputs(argv):
    """The paths `argv` names as outputs (or whose folder it names, for
    compare and plot), relative to the example's folder."""
    named = set()
    for i, word in enumerate(argv):
        for option_name in OUTPUT_OPTIONS:
            if word == option_name and i + 1 < len(argv):
                named.add(argv[i + 1])
            elif word.startswith(option_name + "="):
                named.add(word.split("=", 1)[1])
    if argv[:1] == ["plot"]:
        # plot RUN.json DIR, its older form, takes DIR for --out.
        words = [w for i, w in enumerate(argv[1:], 1) if argv[i - 1] not in ("--out", "--label")]
        runs = [w for w in words if w == "-" or not w.startswith("-")]
        if not any(w == "--out" or w.startswith("--out=") for w in argv) and len(runs) == 2 \
                and not runs[1].endswith(".json"):
            named.add(runs[1])
    if argv[:2] == ["records", "append"]:
        # "-" is a file of that name to argparse, not standard output.
        named.update(w for w in argv[2:] if w == "-" or not w.startswith("-"))
    return {os.path.normpath(n) for n in named if n}
