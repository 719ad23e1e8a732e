# SPDX-License-Identifier: BSD-3-Clause
"""tools/compare.py on recorded builds: the table, the JSON and the chart, an
emulated build marked as not comparable, labels; every malformed or hostile
raw file refused in one line, hand-picked and generated from the format
(Hypothesis); an unwritable output refused in one line; and tools/compare.sh
refusing bad arguments before it builds anything."""
import copy
import json
import os
import struct
import subprocess
import sys
import tempfile

from hypothesis import given, settings
from hypothesis import strategies as st

import hostile_json

here = os.path.dirname(os.path.abspath(__file__))
tools = os.path.join(here, "..", "tools")
failures = 0


def fail(message):
    global failures
    print("FAIL: " + message)
    failures += 1


def build(preset, emulator, compiler, runtime, times):
    return {"preset": preset, "emulator": emulator,
            "context": {"host": "vm", "compiler": compiler, "openmp_runtime": runtime,
                        "largesum_kernel": "avx512"},
            "runs": [{"result": "1.644934", "time": t} for t in times]}


with tempfile.TemporaryDirectory() as tmp:
    raws = []
    for b in (build("release", "", "gcc 12.2.0", "/lib/x86_64-linux-gnu/libgomp.so.1",
                    [0.0151, 0.0149, 0.0160, 0.0150]),
              build("clang", "", "clang 14.0.6", "/usr/lib/llvm-14/lib/libomp.so.5",
                    [0.0155, 0.0152, 0.0153, 0.0154]),
              build("aarch64", "/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu", "gcc 12.2.0",
                    "/lib/libgomp.so.1", [3.1, 3.3, 3.2, 3.4])):
        raws.append(os.path.join(tmp, b["preset"] + ".json"))
        with open(raws[-1], "w") as f:
            json.dump(b, f)
    out = os.path.join(tmp, "out")
    done = subprocess.run([sys.executable, os.path.join(tools, "compare.py"), "--out", out, *raws],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("compare.py exit {}: {}".format(done.returncode, done.stderr))
    rows = [line for line in done.stdout.splitlines() if line.startswith("| ") and "---" not in line]
    want = ["| release | gcc 12.2.0 | libgomp.so.1 | avx512 | 1.644934 | 4 | 0.014900 | 0.015050 | "
            "0.016000 | baseline |",
            "| clang | clang 14.0.6 | libomp.so.5 | avx512 | 1.644934 | 4 | 0.015200 | 0.015350 | "
            "0.015500 | 1.020 ["]
    for line in want:
        if not any(r.startswith(line) for r in rows):
            fail("table lacks the row\n{}\ngot:\n{}".format(line, done.stdout))
    if not any(r.startswith("| aarch64 (under qemu-aarch64), not comparable: emulated |") for r in rows):
        fail("the emulated build is not marked:\n" + done.stdout)
    with open(os.path.join(out, "compare.md")) as f:
        if f.read() != done.stdout:
            fail("compare.md is not the printed table")
    with open(os.path.join(out, "compare.json")) as f:
        saved = json.load(f)
    verdicts = [b["comparison"].get("verdict") for b in saved["builds"]]
    if verdicts != [None, "no difference beyond the noise", "not comparable: emulated"]:
        fail("compare.json: verdicts {}".format(verdicts))
    comparable = [b["comparable"] for b in saved["builds"]]
    if comparable != [True, True, False] or len(saved["builds"][0]["runs"]) != 4:
        fail("compare.json: comparable {}, runs {}".format(comparable, saved["builds"][0]["runs"]))
    with open(os.path.join(out, "compare.png"), "rb") as f:
        head = f.read(24)
    width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or width < 300 or height < 200:
        fail("compare.png is not a PNG chart ({}x{})".format(width, height))

    # Labels name builds, once per file; two builds of one name are refused.
    done = subprocess.run([sys.executable, os.path.join(tools, "compare.py"), "--out", out,
                           "--label", "before", "--label", "after", raws[0], raws[0]],
                          capture_output=True, text=True)
    if done.returncode != 0 or "| before |" not in done.stdout or "| after |" not in done.stdout:
        fail("--label: exit {}, {}{}".format(done.returncode, done.stdout, done.stderr))

    # Files and arguments it cannot use: one line naming the cause, status 2,
    # never a traceback. Case | raw file (or text) | what the line says | arguments.
    good = build("release", "", "gcc", "libgomp.so.1", [0.015, 0.016, 0.017, 0.018])
    def with_run(**change):
        b = copy.deepcopy(good)
        b["runs"][1].update(change)
        return b
    bad = [
        ("a run without Time", with_run(time=None), "printed no Time", []),
        ("a time that is true", with_run(time=True), "not a positive number", []),
        ("a negative time", with_run(time=-0.01), "not a positive number", []),
        ("a zero time", with_run(time=0), "not a positive number", []),
        ("a time as text", with_run(time="abc"), "not a positive number", []),
        ("NaN", json.dumps(good).replace("0.016", "NaN"), "not JSON", []),
        ("Infinity", json.dumps(good).replace("0.016", "Infinity"), "not JSON", []),
        ("a top-level list", [], "not a JSON object", []),
        ("runs as text", dict(good, runs="abc"), "no runs", []),
        ("no runs", dict(good, runs=[]), "no runs", []),
        ("a run that is a number", dict(good, runs=[1, 2, 3, 4]), "run 1 is not", []),
        ("emulator null", dict(good, emulator=None), "emulator is not a string", []),
        ("no preset", {k: v for k, v in good.items() if k != "preset"}, "no preset", []),
        ("context as text", dict(good, context="str"), "no context", []),
        ("a compiler that is a number", dict(good, context={"compiler": 12}), "context.compiler", []),
        ("three runs", dict(good, runs=good["runs"][:3]), "at least 4", []),
        ("JSON nested 100,000 deep", "[" * 100000 + "]" * 100000, "not JSON", []),
        ("not JSON at all", "Result: 1.644934", "not JSON", []),
        ("two builds of one name", good, "two builds are named release", ["twice"]),
        ("labels that do not match the files", good, "give one per file", ["--label", "a", "--label", "b"]),
    ]
    for what, raw, says, extra in bad:
        path = os.path.join(tmp, "bad.json")
        with open(path, "w") as f:
            f.write(raw if isinstance(raw, str) else json.dumps(raw))
        files = [path, path] if extra == ["twice"] else [path]
        done = subprocess.run([sys.executable, os.path.join(tools, "compare.py"), "--out", out,
                               *(extra if extra != ["twice"] else []), *files],
                              capture_output=True, text=True)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or len(lines) != 1 or says not in lines[0] or "Traceback" in done.stderr:
            fail("{}: exit {}, stderr {!r}".format(what, done.returncode, done.stderr[-300:]))

    # An output that cannot be written: one line, status 1.
    path = os.path.join(tmp, "good.json")
    with open(path, "w") as f:
        json.dump(good, f)
    for what, args, stdout in (("standard output on a full disk", ["--out", out], "/dev/full"),
                               ("an output folder that is a file", ["--out", "/dev/null"], None)):
        with open(stdout or os.devnull, "w") as sink:
            done = subprocess.run([sys.executable, os.path.join(tools, "compare.py"), *args, path],
                                  stdout=sink, stderr=subprocess.PIPE, text=True)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 1 or len(lines) != 1 or "cannot write" not in lines[0]:
            fail("{}: exit {}, stderr {!r}".format(what, done.returncode, done.stderr[-300:]))

# Bad arguments: status 2 and a reason, before anything is built.
for args, says in ((["--runs", "0"], "--runs: '0' is not a whole number"),
                   (["--runs", "3"], "cannot reach p < 0.05"),
                   (["--runs", "ten"], "--runs: 'ten'"),
                   (["--runs"], "--runs: missing value"),
                   (["--frobnicate"], "unknown option '--frobnicate'"),
                   (["no-such-preset"], "unknown preset 'no-such-preset'"),
                   (["--baseline"], "--baseline: missing value"),
                   (["--baseline", "clang", "release"], "--baseline: 'clang' is not among the presets"),
                   (["release", "clang", "release"], "preset 'release' given twice"),
                   (["--out", "/proc/no-such-folder", "release"],
                    "--out: cannot make the folder '/proc/no-such-folder'")):
    done = subprocess.run(["bash", os.path.join(tools, "compare.sh"), *args],
                          capture_output=True, text=True)
    if done.returncode != 2 or says not in done.stderr or done.stdout:
        fail("compare.sh {}: exit {}, stderr {!r}".format(args, done.returncode, done.stderr))

# The statistics on samples whose answer is known. Catches a ratio the wrong
# way round, an interval that does not hold the ratio, and a verdict that
# calls noise a difference or a clear shift none.
sys.path.insert(0, tools)
import compare  # noqa: E402

spread = [0.0150 + 0.0001 * ((7 * i) % 11) for i in range(20)]  # 15.0 to 16.0 ms
cases = [  # what | times | baseline | verdict
    ("the same runs in another order", spread[::-1], spread, "no difference beyond the noise"),
    ("10% faster, tight", [t * 0.9 for t in spread], spread, "faster"),
    ("10% slower, tight", [t * 1.1 for t in spread], spread, "slower"),
    ("0.5% apart, within the spread", [t * 1.005 for t in spread], spread,
     "no difference beyond the noise"),
]
for what, times, baseline, verdict in cases:
    got = compare.compare_samples(times, baseline)
    low, high = got["ci95"]
    if got["verdict"] != verdict or not low <= got["ratio"] <= high:
        fail("{}: want {}, got {}".format(what, verdict, got))
shift = compare.compare_samples([t * 0.9 for t in spread], spread)
if abs(shift["ratio"] - 0.9) > 1e-9 or shift["ci95"][1] >= 1.0 or shift["p_value"] >= 0.001:
    fail("10% faster: ratio {ratio}, interval {ci95}, p {p_value}".format(**shift))

# Hostile raw files generated from the format: a valid build with one member
# replaced by any JSON value, or removed. The loader either takes the file,
# with every time a positive finite number, or refuses it with its own error;
# nothing else may escape.
members = st.sampled_from([("preset",), ("emulator",), ("context",), ("runs",), ("context", "compiler"),
                           ("context", "host"), ("runs", 0), ("runs", 2, "time"), ("runs", 3, "result")])


@settings(hostile_json.fixed, max_examples=400)
@given(members, hostile_json.values_or_removal, st.booleans())
def hostile_file_is_taken_or_refused(where, value, as_text):
    doc = hostile_json.replaced(build("release", "", "gcc", "libgomp.so.1", [0.015, 0.016, 0.017, 0.018]),
                                where, value)
    # Non-finite floats reach the file as NaN and Infinity, which JSON lacks.
    text = json.dumps(doc, allow_nan=True) if as_text else json.dumps(doc, allow_nan=True).replace(
        "0.017", "1e999")
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
    try:
        loaded = compare.load(f.name)
        times = [r["time"] for r in loaded["runs"]]
        assert all(isinstance(t, (int, float)) and not isinstance(t, bool) and 0 < t < float("inf")
                   for t in times), times
        assert len(times) >= compare.MIN_RUNS
    except compare.UserError as error:
        assert "\n" not in str(error) and f.name in str(error)
    finally:
        os.unlink(f.name)


try:
    hostile_file_is_taken_or_refused()
except Exception as error:  # Hypothesis reports the smallest failing example
    fail("generated raw file: {!r}".format(error))
sys.exit(1 if failures else 0)
