#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Twelve processes make one choice: the automatic kernel and share, and each
FMA kernel's share. Catches a choice that changes from process to process
(a table keyed on something that varies, a preference that races), which
splits one kind of machine into processes that run different code. Only
choices from the tables are held to it: the model measures, and whether its
choice holds on a busy machine is a benchmark's question, not a test's
(docs/library.md has its figures). Exit 77 where nothing came from a table.

usage: same_choice_test.py LARGESUM
"""
import json
import os
import subprocess
import sys

PROCESSES = 12


def choice(program, kernel):
    env = dict(os.environ)
    env.pop("LARGESUM_FMA_EIGHTHS", None)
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
    groups = [("the automatic choice", None)] + [(k, k) for k in kernels]
    failures = []
    held = 0
    for what, kernel in groups:
        seen = [choice(program, kernel) for _ in range(PROCESSES)]
        if seen[0] is None:
            print(f"{what}: this CPU cannot run {kernel}")
            continue
        counts = {c: seen.count(c) for c in set(seen)}
        print(f"{what}: {counts}")
        if any(source not in ("table", "none") for _, _, source in counts):
            print(f"{what}: not from the tables on this CPU; not held")
            continue
        held += 1
        if len(counts) != 1:
            failures.append(f"{what}: {PROCESSES} processes chose {counts}")
    for f in failures:
        print("FAIL:", f)
    if not failures and held == 0:
        print("SKIP: no choice on this CPU comes from the tables")
        sys.exit(77)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
