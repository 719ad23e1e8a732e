#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""largesum_info's context is data: strict UTF-8 JSON whatever bytes the
environment holds, numbers as JSON numbers, and the runtime settings that
move a reduction's time recorded when they are set.

usage: context_test.py LARGESUM_INFO
"""
import json
import os
import subprocess
import sys

program = sys.argv[1]
failures = []


def info(extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("OMP_", "GOMP_", "KMP_", "LIBOMP_"))}
    env = {k.encode(): v.encode() for k, v in env.items()}
    env.update(extra)
    done = subprocess.run([program], env=env, capture_output=True, check=False)
    if done.returncode != 0:
        failures.append(f"exit status {done.returncode}: {done.stderr!r}")
        return {}
    try:
        return json.loads(done.stdout.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        failures.append(f"not strict UTF-8 JSON ({e}): {done.stdout!r}")
        return {}


# Catches numbers written as strings, and a missing CPU model.
plain = info({})
for key in ("openmp_version", "omp_wtick_s", "omp_num_procs", "omp_num_places", "largesum_fma_eighths"):
    if not isinstance(plain.get(key), (int, float)) or isinstance(plain.get(key), bool):
        failures.append(f"{key} is not a JSON number: {plain.get(key)!r}")
# The share is eighths of a group, 0 for a division kernel.
if not 0 <= plain.get("largesum_fma_eighths", -1) <= (8 if plain.get("largesum_kernel", "").endswith("_fma") else 0):
    failures.append(f"largesum_fma_eighths does not fit {plain.get('largesum_kernel')!r}: {plain!r}")
if not isinstance(plain.get("cpu_model"), str) or not plain.get("cpu_model"):
    failures.append(f"no cpu_model: {plain!r}")
if plain.get("OMP_PROC_BIND") != "(unset)" or "GOMP_SPINCOUNT" in plain:
    failures.append(f"settings that are not set: {plain!r}")

# Catches raw bytes copied into the JSON, and settings left out: a byte that is
# no UTF-8 becomes U+FFFD, a well-formed character stays itself.
odd = info({b"OMP_PLACES": b"\xff{0}\xe2\x82", b"OMP_DISPLAY_ENV": "caf\u00e9".encode(),
            b"GOMP_SPINCOUNT": b"1000", b"KMP_BLOCKTIME": b"0", b"OMP_WAIT_POLICY": b"passive"})
want = {"OMP_PLACES": "\ufffd{0}\ufffd\ufffd", "OMP_DISPLAY_ENV": "caf\u00e9",
        "GOMP_SPINCOUNT": "1000", "KMP_BLOCKTIME": "0", "OMP_WAIT_POLICY": "passive"}
for key, value in want.items():
    if odd.get(key) != value:
        failures.append(f"{key}: want {value!r}, got {odd.get(key)!r}")

for f in failures:
    print("FAIL:", f)
print(f"context: {len(failures)} check(s) failed" if failures else "context: all checks passed")
sys.exit(1 if failures else 0)
