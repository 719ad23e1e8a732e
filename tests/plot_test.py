# SPDX-License-Identifier: BSD-3-Clause
"""Renders every chart of tools/plot_bench.py from a small recorded run, alone
and beside a second run, and checks that each is a real PNG image of a
sensible size; bad calls are refused."""
import json
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "tools", "plot_bench.py")
sample = os.path.join(here, "data", "bench_sample.json")
failures = 0


def fail(message):
    global failures
    print("FAIL: " + message)
    failures += 1


def plot(*args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)


def check_charts(out, what):
    for name in ("kernels.png", "threads.png", "sizes.png"):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            fail("{}: {} was not written".format(what, name))
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR" or width < 300 or height < 200:
            fail("{}: {} is not a PNG chart ({}x{})".format(what, name, width, height))


with tempfile.TemporaryDirectory() as tmp:
    # One run, in the older form and with --out.
    for what, args in (("run DIR", [sample, os.path.join(tmp, "a")]),
                       ("run --out DIR", [sample, "--out", os.path.join(tmp, "b")])):
        done = plot(*args)
        if done.returncode != 0:
            fail("{}: exit {}: {}".format(what, done.returncode, done.stderr))
        check_charts(args[-1], what)

    # Two runs of different builds side by side, labelled from their context.
    with open(sample) as f:
        other = json.load(f)
    other["context"]["compiler"] = "clang 14.0.6"
    other["context"]["openmp_runtime"] = "/usr/lib/llvm-14/lib/libomp.so.5"
    second = os.path.join(tmp, "clang.json")
    with open(second, "w") as f:
        json.dump(other, f)
    both = os.path.join(tmp, "both")
    done = plot(sample, second, "--out", both)
    if done.returncode != 0:
        fail("two runs: exit {}: {}".format(done.returncode, done.stderr))
    check_charts(both, "two runs")
    done = plot(sample, second, "--out", both, "--label", "gcc", "--label", "clang")
    if done.returncode != 0:
        fail("two labelled runs: exit {}: {}".format(done.returncode, done.stderr))

    # Refused: labels that do not match the runs, and a run with no results.
    if plot(sample, second, "--out", both, "--label", "only-one").returncode != 2:
        fail("one label for two runs was accepted")
    empty = os.path.join(tmp, "empty.json")
    with open(empty, "w") as f:
        f.write('{"context": {}, "benchmarks": []}')
    if plot(empty, "--out", both).returncode == 0:
        fail("a run with no results was accepted")

    # Every user mistake: status 2 and one line that names the file, never a
    # traceback. Case | file's text (None: no file) | out folder.
    blocked = os.path.join(tmp, "a-file")
    with open(blocked, "w") as f:
        f.write("x")
    cases = [("missing file", None, both), ("empty file", "", both),
             ("invalid JSON", "{", both), ("a list", "[]", both), ("null", "null", both),
             ("no results", '{"benchmarks": []}', both),
             ("--out names a file", None, blocked),
             ("--out cannot be made", None, os.path.join(blocked, "charts"))]
    for what, text, out in cases:
        path = sample
        if text is not None or what == "missing file":
            path = os.path.join(tmp, what.replace(" ", "_") + ".json")
            if text is not None:
                with open(path, "w") as f:
                    f.write(text)
        done = plot(path, "--out", out)
        lines = done.stderr.strip().splitlines()
        named = path if not what.startswith("--out") else out
        if done.returncode != 2 or len(lines) != 1 or named not in lines[0] or "Traceback" in done.stderr:
            fail("{}: want status 2 and one line naming {}, got {}: {!r}".format(
                what, named, done.returncode, done.stderr))

    # Results that ended in an error are listed with their message; when
    # every result did, the status says so.
    with open(sample) as f:
        broken = json.load(f)
    for b in broken["benchmarks"]:
        b["error_occurred"], b["error_message"] = True, "sum differs"
    errored = os.path.join(tmp, "errored.json")
    with open(errored, "w") as f:
        json.dump(broken, f)
    done = plot(errored, "--out", os.path.join(tmp, "errored"))
    if done.returncode == 0 or "ended in an error: sum differs" not in done.stderr:
        fail("every result errored: exit {}: {!r}".format(done.returncode, done.stderr[:300]))
sys.exit(1 if failures else 0)
