#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Twelve processes make one choice: the automatic kernel and share, and each
FMA kernel's share from the model (LARGESUM_FMA_EIGHTHS=model, which measures
on every CPU, the table's or not). Catches a choice that follows the noise of
its measurement, which splits one kind of machine into processes that run
different code.

usage: same_choice_test.py LARGESUM
"""
import json
import os
import subprocess
import sys

PROCESSES = 12


def choice(program, kernel, setting):
    env = dict(os.environ)
    env.pop("LARGESUM_FMA_EIGHTHS", None)
    if setting:
        env["LARGESUM_FMA_EIGHTHS"] = setting
    command = [program, "--terms", "1000", "--json"] + (["--kernel", kernel] if kernel else [])
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    if done.returncode == 2 and kernel:
        return None  # a kernel this CPU cannot run
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)}: status {done.returncode}: {done.stderr.strip()}")
    k = json.loads(done.stdout)["kernel"]
    return (k["name"], k["fma_eighths"], k["fma_source"])


def main():
    program = sys.argv[1]
    names = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    kernels = [k for k in names.split("{", 1)[1].split("}", 1)[0].split(",") if k.endswith("_fma")]
    groups = [("the automatic choice", None, None)]
    groups += [(f"{k} by the model", k, "model") for k in kernels]
    failures = []
    for what, kernel, setting in groups:
        seen = [choice(program, kernel, setting) for _ in range(PROCESSES)]
        if seen[0] is None:
            print(f"{what}: this CPU cannot run {kernel}")
            continue
        counts = {c: seen.count(c) for c in set(seen)}
        print(f"{what}: {counts}")
        if len(counts) != 1:
            failures.append(f"{what}: {PROCESSES} processes chose {counts}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
