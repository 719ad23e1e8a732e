"""Renders every chart of tools/plot_bench.py from a small recorded run and
checks that each is a real PNG image of a sensible size."""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "..", "tools", "plot_bench.py")
sample = os.path.join(here, "data", "bench_sample.json")

with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, script, sample, out], check=True)
    failures = 0
    for name in ("kernels.png", "threads.png", "sizes.png"):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            print("FAIL: {} was not written".format(name))
            failures += 1
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR" or width < 300 or height < 200:
            print("FAIL: {} is not a PNG chart ({}x{})".format(name, width, height))
            failures += 1
    # A file with no results is an error, not an empty chart.
    empty = os.path.join(out, "empty.json")
    with open(empty, "w") as f:
        f.write('{"context": {}, "benchmarks": []}')
    if subprocess.run([sys.executable, script, empty, out], capture_output=True).returncode == 0:
        print("FAIL: a run with no results was accepted")
        failures += 1
sys.exit(1 if failures else 0)
