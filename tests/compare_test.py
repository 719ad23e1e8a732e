# SPDX-License-Identifier: BSD-3-Clause
"""tools/compare.py on recorded builds: the table, the JSON and the chart, an
emulated build marked as not comparable, a run without Time refused; and
tools/compare.sh refusing bad arguments before it builds anything."""
import json
import os
import struct
import subprocess
import sys
import tempfile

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
                    [0.0151, 0.0149, 0.0160]),
              build("clang", "", "clang 14.0.6", "/usr/lib/llvm-14/lib/libomp.so.5",
                    [0.0155, 0.0152]),
              build("aarch64", "/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu", "gcc 12.2.0",
                    "/lib/libgomp.so.1", [3.1, 3.3])):
        raws.append(os.path.join(tmp, b["preset"] + ".json"))
        with open(raws[-1], "w") as f:
            json.dump(b, f)
    out = os.path.join(tmp, "out")
    done = subprocess.run([sys.executable, os.path.join(tools, "compare.py"), "--out", out, *raws],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail("compare.py exit {}: {}".format(done.returncode, done.stderr))
    rows = [line for line in done.stdout.splitlines() if line.startswith("| ") and "---" not in line]
    want = ["| release | gcc 12.2.0 | libgomp.so.1 | avx512 | 1.644934 | 3 | 0.014900 | 0.015100 | "
            "0.016000 | baseline |",
            "| clang | clang 14.0.6 | libomp.so.5 | avx512 | 1.644934 | 2 | 0.015200 | 0.015350 | "
            "0.015500 | 1.017 ["]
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
    if comparable != [True, True, False] or len(saved["builds"][0]["runs"]) != 3:
        fail("compare.json: comparable {}, runs {}".format(comparable, saved["builds"][0]["runs"]))
    with open(os.path.join(out, "compare.png"), "rb") as f:
        head = f.read(24)
    width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or width < 300 or height < 200:
        fail("compare.png is not a PNG chart ({}x{})".format(width, height))

    # A run whose program printed no Time line is an error, not a gap.
    broken = build("release", "", "gcc", "libgomp.so.1", [0.015])
    broken["runs"].append({"result": "", "time": None})
    with open(raws[0], "w") as f:
        json.dump(broken, f)
    if subprocess.run([sys.executable, os.path.join(tools, "compare.py"), "--out", out, raws[0]],
                      capture_output=True).returncode == 0:
        fail("a run without Time was accepted")

# Bad arguments: status 2 and a reason, before anything is built.
for args, says in ((["--runs", "0"], "--runs: '0' is not a whole number"),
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
sys.exit(1 if failures else 0)
