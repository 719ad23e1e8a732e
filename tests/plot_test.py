# SPDX-License-Identifier: BSD-3-Clause
"""Renders every chart of tools/plot_bench.py from a small recorded run, alone
and beside a second run, and checks that each is a real PNG image of a
sensible size; bad calls are refused."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "tools", "plot_bench.py")
# A sweep as it is written now (the fixed run repeated five times, with its
# aggregates), and an older one without repetitions or floor_ns_per_term.
repeated = os.path.join(here, "data", "bench_sample_repeats.json")
sample = os.path.join(here, "data", "bench_sample.json")
sys.path.insert(0, os.path.join(here, "..", "tools"))
import plot_bench  # noqa: E402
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

    # Repetitions make one result per row, at their median, with the fastest
    # and slowest as its spread; rows run once have none.
    done = plot(repeated, "--out", os.path.join(tmp, "repeated"))
    if done.returncode != 0:
        fail("repeated run: exit {}: {}".format(done.returncode, done.stderr))
    check_charts(os.path.join(tmp, "repeated"), "repeated run")
    with open(repeated) as f:
        reps = [b for b in json.load(f)["benchmarks"] if b["run_type"] == "iteration"
                and b["name"].startswith("largesum/avx512/threads:1/terms:100000000/")]
    rows = [r for r in plot_bench.Run(repeated).results
            if (r["kernel"], r["threads"], r["terms"]) == ("avx512", 1, 100000000)]
    rates = sorted(b["ns_per_term"] for b in reps)
    if len(reps) != 5 or len(rows) != 1:
        fail("want 5 repetitions drawn as 1 row, got {} and {}".format(len(reps), len(rows)))
    elif (rows[0]["repetitions"], rows[0]["ns_per_term"], rows[0]["spread"]) != (
            5, rates[2], (rates[0], rates[-1])):
        fail("the repeated row is not the median with min-max spread: {}".format(rows[0]))
    # Catches charts drawn from Google Benchmark's mean real_time while the
    # counters give medians: the empty region's line and the speed-ups must be
    # the counters' own figures.
    for r in plot_bench.Run(repeated).results:
        want = (r["us_per_region"] * 1e-6 if r["kernel"] == "empty_region"
                else r["ns_per_term"] * 1e-9 * r["terms"])
        if abs(r["seconds"] - want) > 1e-12 * max(1.0, want):
            fail("{} {} threads {} terms: seconds {} is not the counters' {}".format(
                r["kernel"], r["threads"], r["terms"], r["seconds"], want))
    once = [r for r in plot_bench.Run(repeated).results if r["threads"] == 2]
    if not once or any(r["repetitions"] != 1 or r["spread"] for r in once):
        fail("rows run once got a spread: {}".format(once))

    # A chart with nothing to compare is left out, and the output says why.
    # Case | names kept | chart left out.
    with open(repeated) as f:
        full = json.load(f)
    for what, keep, missing in (
            ("one thread count", r"/threads:1/", "threads.png"),
            ("one term count", r"/terms:100000000/|empty_region", "sizes.png")):
        cut = dict(full, benchmarks=[b for b in full["benchmarks"] if re.search(keep, b["name"])])
        path = os.path.join(tmp, what.replace(" ", "_") + ".json")
        with open(path, "w") as f:
            json.dump(cut, f)
        out = os.path.join(tmp, what.replace(" ", "_"))
        done = plot(path, "--out", out)
        drawn = sorted(os.listdir(out)) if os.path.isdir(out) else []
        if (done.returncode != 0 or "left out " + missing not in done.stdout or missing in drawn
                or "kernels.png" not in drawn):
            fail("{}: want {} left out with a note, got exit {}, {}, {!r}".format(
                what, missing, done.returncode, drawn, done.stdout + done.stderr))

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
