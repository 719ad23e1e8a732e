# SPDX-License-Identifier: BSD-3-Clause
"""largesum-tools compare on records of builds and machines: the table, the JSON
and the chart, an emulated build marked as not comparable, names from the
files and labels, records from two hosts; every malformed or hostile file
refused in one line, hand-picked and generated from the format (Hypothesis);
an unwritable output refused in one line; and tools/compare.sh refusing bad
arguments before it builds anything."""
import copy
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

from hypothesis import given, settings
from hypothesis import strategies as st

import hostile_json

from support import TOOL, TOOLS_DIR as tools, fail, finish  # noqa: E402
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "data", "record.json")) as f:
    RECORD = json.load(f)  # a real record of largesum --json


def runs(times, host="vm", compiler="GCC 12.2.0", runtime="/lib/x86_64-linux-gnu/libgomp.so.1",
         emulator=None):
    """Records of the console program, one per time, as largesum --json (and
    compare.sh, which adds the emulator) would write them."""
    out = []
    for t in times:
        r = copy.deepcopy(RECORD)
        r["machine"]["host"] = host
        r["build"]["compiler"] = compiler
        r["build"]["openmp_runtime"] = runtime
        r["kernel"] = {"name": "avx512", "fma_eighths": 0}
        r["seconds"] = t
        if emulator is not None:
            r["emulator"] = emulator
        out.append(r)
    return out


def write(path, records):
    with open(path, "w") as f:
        for r in records:
            f.write(json.dumps(r) + "\n")
    return path


def compare(*args, force=True):
    """compare.py; the tests write one folder again and again (--force)."""
    return subprocess.run([*TOOL, "compare", *args,
                           *(["--force"] if force else [])], capture_output=True, text=True)


def table_rows(text):
    return [line for line in text.splitlines() if line.startswith("| ") and "---" not in line]


with tempfile.TemporaryDirectory() as tmp:
    files = [write(os.path.join(tmp, "release.json"), runs([0.0151, 0.0149, 0.0160, 0.0150], emulator="")),
             write(os.path.join(tmp, "clang.json"),
                   runs([0.0155, 0.0152, 0.0153, 0.0154], compiler="Clang 14.0.6",
                        runtime="/usr/lib/llvm-14/lib/libomp.so.5")),
             write(os.path.join(tmp, "aarch64.json"),
                   runs([3.1, 3.3, 3.2, 3.4], runtime="/lib/libgomp.so.1",
                        emulator="/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu"))]
    out = os.path.join(tmp, "out")
    done = compare("--out", out, *files)
    if done.returncode != 0:
        fail("compare.py exit {}: {}".format(done.returncode, done.stderr))
    rows = table_rows(done.stdout)
    work = "| vm | Oxide Virtual Turin-like Processor | largesum, 100,000,000 terms, 1 thread |"
    want = ["| release " + work + " GCC 12.2.0 | libgomp.so.1 | avx512 | - | 1.644934 | 4 | 0.014900 | "
            "0.015050 | 0.016000 | baseline |",
            "| clang " + work + " Clang 14.0.6 | libomp.so.5 | avx512 | - | 1.644934 | 4 | 0.015200 | "
            "0.015350 | 0.015500 | 1.020 ["]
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
    if saved["builds"][0]["head"]["commit"] != RECORD["commit"] or \
            saved["builds"][0]["runs"][0]["sum"] != RECORD["sum"]:
        fail("compare.json does not carry the records' commit and sums to the last bit")
    with open(os.path.join(out, "compare.png"), "rb") as f:
        head = f.read(24)
    width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or width < 300 or height < 200:
        fail("compare.png is not a PNG chart ({}x{})".format(width, height))

    # Records collected on two machines: one copied and its host edited, as a
    # user's files named after their hosts, then the same name in two folders.
    os.makedirs(os.path.join(tmp, "a"))
    os.makedirs(os.path.join(tmp, "b"))
    spread = [0.0150, 0.0152, 0.0151, 0.0153, 0.0149]
    two = [write(os.path.join(tmp, "a", "alpha.json"), runs(spread, host="alpha")),
           write(os.path.join(tmp, "b", "beta.json"), runs([t * 1.2 for t in spread], host="beta"))]
    done = compare("--out", out, *two)
    rows = table_rows(done.stdout)
    if done.returncode != 0 or len(rows) != 3 or not rows[1].startswith("| alpha |") or \
            not rows[2].startswith("| beta |") or "slower" not in rows[2]:
        fail("two hosts: exit {}, {}{}".format(done.returncode, done.stdout, done.stderr))
    same = [write(os.path.join(tmp, "a", "runs.json"), runs(spread, host="alpha")),
            write(os.path.join(tmp, "b", "runs.json"), runs(spread, host="beta"))]
    done = compare("--out", out, *same)
    if done.returncode != 0 or "| runs@alpha |" not in done.stdout or "| runs@beta |" not in done.stdout:
        fail("one name on two hosts: exit {}, {}{}".format(done.returncode, done.stdout, done.stderr))

    # Builds that did different work are refused, naming the member, unless
    # --allow-different names it; the table then says so. Catches a ratio of
    # runs over 10^3 terms against runs over 10^8 called "faster".
    def changed(times, **members):
        out = runs(times)
        for r in out:
            for key, value in members.items():
                if key in ("name", "fma_eighths"):
                    r["kernel"][key] = value
                else:
                    r[key] = value
        return out

    for what, members in (("program", {"program": "largesum_mpi"}), ("threads", {"threads": 2}),
                          ("terms", {"terms": 1000}), ("kernel", {"name": "avx2_fma", "fma_eighths": 4}),
                          ("fma_eighths", {"fma_eighths": 3})):
        other = write(os.path.join(tmp, "other.json"), changed(spread, **members))
        done = compare("--out", out, files[0], other)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or len(lines) != 1 or not lines[0].startswith("largesum-tools compare: " + what + " differs"):
            fail("different {}: exit {}, {!r}".format(what, done.returncode, done.stderr))
        allowed = [a for key in ("kernel", "fma_eighths") if what in ("kernel", "fma_eighths")
                   for a in ("--allow-different", key)] or ["--allow-different", what]
        done = compare("--out", out, *allowed, files[0], other)
        if done.returncode != 0 or "Different work compared" not in done.stdout.splitlines()[0]:
            fail("different {} allowed: exit {}, {}{}".format(what, done.returncode, done.stdout, done.stderr))
    done = compare("--out", out, "--allow-different", "threads", files[0],
                   write(os.path.join(tmp, "t2.json"), changed(spread, threads=2)))
    with open(os.path.join(out, "compare.json")) as f:
        if json.load(f).get("different") != ["threads"]:
            fail("compare.json does not say which work differs")

    # Labels name builds, once per file; two builds of one name are refused.
    done = compare("--out", out, "--label", "before", "--label", "after", files[0], files[0])
    if done.returncode != 0 or "| before |" not in done.stdout or "| after |" not in done.stdout:
        fail("--label: exit {}, {}{}".format(done.returncode, done.stdout, done.stderr))

    # Files and arguments it cannot use: one line naming the cause, status 2,
    # never a traceback. Case | records (or text) | what the line says | arguments.
    good = runs([0.015, 0.016, 0.017, 0.018])

    def with_change(k, path, value):
        return hostile_json.replaced(copy.deepcopy(good), (k,) + path, value)

    bad = [
        ("a run without seconds", with_change(1, ("seconds",), hostile_json.REMOVE), "seconds None", []),
        ("seconds that are true", with_change(1, ("seconds",), True), "not a positive number", []),
        ("negative seconds", with_change(1, ("seconds",), -0.01), "not a positive number", []),
        ("zero seconds", with_change(1, ("seconds",), 0), "not a positive number", []),
        ("seconds as text", with_change(1, ("seconds",), "abc"), "not a positive number", []),
        ("401-digit seconds (no double holds them)", with_change(1, ("seconds",), 10**401),
         "not a positive number", []),
        ("subnormal seconds (their reciprocal overflows)", with_change(1, ("seconds",), 5e-324),
         "not a positive number", []),
        ("5000-digit terms", json.dumps(good[0]).replace('"terms": 100000000', '"terms": ' + "9" * 5000),
         "not JSON", []),
        ("terms past int64", with_change(0, ("terms",), 2**64), "terms", []),
        ("no sum: largesum_info's record", with_change(2, ("sum",), hostile_json.REMOVE), "no sum", []),
        ("NaN", json.dumps(good[0]).replace('"seconds": 0.015', '"seconds": NaN'), "not JSON", []),
        ("Infinity", json.dumps(good[0]).replace('"seconds": 0.015', '"seconds": Infinity'), "not JSON", []),
        ("a list", [good], "not a JSON object", []),
        ("no schema: an older raw file", [{"preset": "release", "runs": []}], "not a largesum record", []),
        ("a later major version", with_change(3, ("schema",), "largesum-record/2"),
         "record format 'largesum-record/2'; this tool reads largesum-record/1", []),
        ("records of two hosts in one file", with_change(2, ("machine", "host"), "elsewhere"),
         "records of more than one build: machine.host", []),
        ("records of two commits in one file", with_change(3, ("commit",), "1" * 40),
         "records of more than one build: commit", []),
        ("a compiler that is a number", with_change(0, ("build", "compiler"), 12), "build.compiler", []),
        ("machine as text", with_change(0, ("machine",), "vm"), "no machine", []),
        ("emulator null", with_change(0, ("emulator",), None), "emulator is not a string", []),
        ("three runs", good[:3], "at least 4", []),
        ("an empty file", "", "no record", []),
        ("JSON nested 100,000 deep", "[" * 100000 + "]" * 100000, "not JSON", []),
        ("not JSON at all", "Result: 1.644934", "not JSON", []),
        ("bytes that are not UTF-8", b"\xff\xfe", "not UTF-8", []),
        ("two builds of one name", good, "two builds are named bad", ["twice"]),
        ("labels that do not match the files", good, "give one per file", ["--label", "a", "--label", "b"]),
    ]
    for what, raw, says, extra in bad:
        path = os.path.join(tmp, "bad.json")
        if isinstance(raw, bytes):
            with open(path, "wb") as f:
                f.write(raw)
        elif isinstance(raw, str):
            with open(path, "w") as f:
                f.write(raw)
        else:
            write(path, raw)
        files_given = [path, path] if extra == ["twice"] else [path]
        done = compare("--out", out, *(extra if extra != ["twice"] else []), *files_given)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or len(lines) != 1 or says not in lines[0] or "Traceback" in done.stderr:
            fail("{}: exit {}, stderr {!r}".format(what, done.returncode, done.stderr[-300:]))

    # Times whose ratio no double holds: refused, and the last good
    # compare.json stays whole JSON (it is written only once all is known).
    done = compare("--out", out, write(os.path.join(tmp, "tiny.json"), runs([1e-300] * 4)),
                   write(os.path.join(tmp, "huge.json"), runs([1e300] * 4)))
    with open(os.path.join(out, "compare.json")) as f:
        try:
            json.load(f)
        except ValueError as e:
            fail("compare.json after a refused comparison is not JSON: {}".format(e))
    if done.returncode != 2 or "too far apart" not in done.stderr or "Traceback" in done.stderr:
        fail("times 10^600 apart: exit {}, {!r}".format(done.returncode, done.stderr[-300:]))

    # A user's file of an output's name is kept unless --force, and a link
    # of that name is never replaced nor followed.
    mine = os.path.join(tmp, "mine")
    os.makedirs(mine)
    write(os.path.join(mine, "compare.md"), [])
    os.symlink(os.path.join(tmp, "elsewhere"), os.path.join(mine, "compare.png"))
    for force, says in ((False, "compare.md exists (--force replaces it)"),
                        (True, "compare.png exists: a link")):
        done = compare("--out", mine, files[0], force=force)
        if done.returncode != 2 or says not in done.stderr or \
                os.path.getsize(os.path.join(mine, "compare.md")) != 0 or \
                os.path.exists(os.path.join(tmp, "elsewhere")):
            fail("--out over a user's files, force {}: exit {}, {!r}".format(
                force, done.returncode, done.stderr))

    # An output that cannot be written: one line, status 1.
    path = write(os.path.join(tmp, "good.json"), good)
    for what, args, stdout in (("standard output on a full disk", ["--out", out], "/dev/full"),
                               ("an output folder that is a file", ["--out", "/dev/null"], None)):
        with open(stdout or os.devnull, "w") as sink:
            done = subprocess.run([*TOOL, "compare", *args, path,
                                   "--force"],
                                  stdout=sink, stderr=subprocess.PIPE, text=True)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 1 or len(lines) != 1 or "cannot write" not in lines[0]:
            fail("{}: exit {}, stderr {!r}".format(what, done.returncode, done.stderr[-300:]))

    # compare.sh's step that keeps a run's record: a run of the console
    # program alone, with the emulator beside it; anything else refused.
    kept = os.path.join(tmp, "kept.json")
    for what, text, status in (("a record", json.dumps(RECORD), 0),
                               ("largesum_info's record", json.dumps(dict(RECORD, sum=None)), 2),
                               ("the two lines", "Result: 1.644934\nTime: 0.015\n", 2),
                               ("two records", json.dumps(RECORD) * 2, 2)):
        done = subprocess.run([*TOOL, "records", "append", kept,
                               "--emulator", "wine"], input=text, capture_output=True, text=True)
        if done.returncode != status or (status and len(done.stderr.strip().splitlines()) != 1):
            fail("records append, {}: exit {}, {!r}".format(what, done.returncode, done.stderr))
    with open(kept) as f:
        lines = f.read().splitlines()
    if len(lines) != 1 or json.loads(lines[0]) != dict(RECORD, emulator="wine"):
        fail("records append kept {!r}".format(lines))

    # Inputs that are no file to read whole: one line and status 2 within
    # seconds, for every tool. A device was read until the OOM killer came
    # (records append /dev/full) or ended in MemoryError (/dev/zero).
    huge = os.path.join(tmp, "huge.json")
    with open(huge, "w") as f:
        f.truncate((1 << 30) + 1)  # sparse: no disk used
    for device, says in (("/dev/zero", "not a regular file or a pipe"),
                         ("/dev/full", "not a regular file or a pipe"), (tmp, "not a regular file"),
                         (huge, "larger than 1073741824 bytes")):
        # records append writes to a device in place, and reads no device.
        appends = [("records", ["append", device])] if not device.startswith("/dev/") else []
        for tool, args in [("compare", ["--out", os.path.join(tmp, "cmp"), device]),
                           ("plot", ["--table", device]),
                           ("survey", ["analyze", device])] + appends:
            try:
                done = subprocess.run([*TOOL, tool, *args],
                                      input=json.dumps(RECORD), capture_output=True, text=True,
                                      timeout=60)
            except subprocess.TimeoutExpired:
                fail("{} {}: still reading after 60 s".format(tool, device))
                continue
            lines = done.stderr.strip().splitlines()
            if done.returncode != 2 or len(lines) != 1 or says not in lines[0]:
                fail("{} {}: exit {}, {!r}".format(tool, device, done.returncode, done.stderr[-300:]))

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

# A folder compare.sh did not make is refused before anything is written:
# its own names (raw/release.json) would replace a user's file.
with tempfile.TemporaryDirectory() as theirs:
    os.makedirs(os.path.join(theirs, "raw"))
    precious = os.path.join(theirs, "raw", "release.json")
    with open(precious, "w") as f:
        f.write("precious\n")
    done = subprocess.run(["bash", os.path.join(tools, "compare.sh"), "--out", theirs, "release"],
                          capture_output=True, text=True)
    with open(precious) as f:
        kept = f.read()
    if done.returncode != 2 or "did not write" not in done.stderr or kept != "precious\n" or \
            sorted(os.listdir(theirs)) != ["raw"]:
        fail("compare.sh --out a user's folder: exit {}, {!r}, file now {!r}, folder {}".format(
            done.returncode, done.stderr, kept, os.listdir(theirs)))

# The statistics on samples whose answer is known. Catches a ratio the wrong
# way round, an interval that does not hold the ratio, and a verdict that
# calls noise a difference or a clear shift none.
from largesum_tools.commands import compare  # noqa: E402

spread = [0.0150 + 0.0001 * ((7 * i) % 11) for i in range(20)]  # 15.0 to 16.0 ms
cases = [  # what | times | baseline | verdict
    ("the same runs in another order", spread[::-1], spread, "no difference beyond the noise"),
    ("10% faster, tight", [t * 0.9 for t in spread], spread, "faster"),
    ("10% slower, tight", [t * 1.1 for t in spread], spread, "slower"),
    ("0.5% apart, within the spread", [t * 1.005 for t in spread], spread,
     "no difference beyond the noise"),
    # p 0.0055 but the interval [0.997, 1.043] holds 1: not "no difference".
    ("2% apart, the test and the interval disagree", [t * 1.02 for t in spread], spread,
     "inconclusive: the test and the interval disagree"),
]
for what, times, baseline, verdict in cases:
    got = compare.compare_samples(times, baseline)
    low, high = got["ci95"]
    if got["verdict"] != verdict or not low <= got["ratio"] <= high:
        fail("{}: want {}, got {}".format(what, verdict, got))
# Builds taking turns on a host whose speed drifts by 20% over the rounds,
# one 1% slower: as two samples the drift hides it; paired by round it shows.
drift = [1 + 0.2 * math.sin(k / 3) for k in range(20)]
jitter = [1 + 0.001 * ((5 * k) % 7 - 3) for k in range(20)]
drifting = [0.015 * d * j for d, j in zip(drift, jitter)]
slower = [0.015 * 1.01 * d * j2 for d, j2 in zip(drift, jitter[::-1])]
if compare.compare_samples(slower, drifting)["verdict"] != "no difference beyond the noise" or \
        compare.compare_samples(slower, drifting, paired=True)["verdict"] != "slower":
    fail("1% slower on a drifting host: unpaired {}, paired {}".format(
        compare.compare_samples(slower, drifting), compare.compare_samples(slower, drifting, True)))
with tempfile.TemporaryDirectory() as tmp:
    files = []
    for name, times in (("base.json", drifting), ("slow.json", slower)):
        recs = runs(times)
        for k, r in enumerate(recs, 1):
            r["round"] = k
        files.append(write(os.path.join(tmp, name), recs[::-1]))  # any order in the file
    done = subprocess.run([*TOOL, "compare", "--out",
                           os.path.join(tmp, "out"), *files], capture_output=True, text=True)
    with open(os.path.join(tmp, "out", "compare.json")) as f:
        got = json.load(f)["builds"][1]["comparison"]
    if done.returncode != 0 or got.get("verdict") != "slower" or "paired" not in got.get("test", ""):
        fail("records with rounds: exit {}, {}".format(done.returncode, got))
shift = compare.compare_samples([t * 0.9 for t in spread], spread)
if abs(shift["ratio"] - 0.9) > 1e-9 or shift["ci95"][1] >= 1.0 or shift["p_value"] >= 0.001:
    fail("10% faster: ratio {ratio}, interval {ci95}, p {p_value}".format(**shift))

# Hostile files generated from the format: a valid build's records with one
# member replaced by any JSON value, or removed. The loader either takes the
# file, with every time a positive finite number, or refuses it with its own
# error; nothing else may escape.
members = st.sampled_from([("schema",), ("machine",), ("build",), ("kernel",), ("seconds",), ("sum",),
                           ("emulator",), ("machine", "host"), ("build", "compiler"),
                           ("build", "openmp_runtime"), ("kernel", "name"), ("commit",), ("threads",),
                           ("terms",), ("program",), ("kernel", "fma_eighths"), ("machine", "cpu_model")])


normal = write(os.path.join(tempfile.mkdtemp(), "normal.json"), runs([0.015, 0.016, 0.017, 0.018]))


@settings(hostile_json.fixed, max_examples=400)
@given(st.integers(0, 3), members, hostile_json.values_or_removal, st.booleans())
def hostile_file_is_taken_or_refused(k, where, value, as_text):
    doc = runs([0.015, 0.016, 0.017, 0.018])
    hostile_json.replaced(doc[k], where, value)
    # Non-finite floats reach the file as NaN and Infinity, which JSON lacks.
    text = "\n".join(json.dumps(r, allow_nan=True) for r in doc)
    if not as_text:
        text = text.replace("0.017", "1e999")
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
    try:
        loaded = compare.load(f.name)
        times = [r["time"] for r in loaded["runs"]]
        assert all(isinstance(t, (int, float)) and not isinstance(t, bool) and 0 < t < float("inf")
                   for t in times), times
        assert len(times) >= compare.MIN_RUNS
        # What the loader took, the whole comparison must take: as the
        # baseline of a normal build, with every figure JSON can hold.
        builds = [loaded, compare.load(normal)]
        compare.name_builds(builds, ["hostile", "normal"])
        compare.check_like(builds, compare.LIKE)
        compare.against(builds, "hostile")
        json.dumps({"builds": builds}, allow_nan=False)
        compare.table(builds)
    except compare.UserError as error:
        assert "\n" not in str(error) and f.name in str(error)
    finally:
        os.unlink(f.name)


try:
    hostile_file_is_taken_or_refused()
except Exception as error:  # Hypothesis reports the smallest failing example
    fail("generated raw file: {!r}".format(error))
sys.exit(finish("compare"))
