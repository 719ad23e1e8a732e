#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Twelve processes make one choice: the automatic kernel and share, and each
FMA kernel's share. Catches a choice that changes from process to process
(a table keyed on something that varies, a preference that races, a tuning
file read one way here and another there), which splits one kind of machine
into processes that run different code.
- From the tables: held where the tables know this CPU. The model measures,
  and whether its choice holds on a busy machine is a benchmark's question,
  not a test's (docs/library.md has its figures).
- From a tuning file that largesum_info --tune wrote here: held on every CPU
  with an FMA kernel, as on one that no table knows. Exit 77 only where this
  CPU runs no FMA kernel at all.

usage: same_choice_test.py LARGESUM LARGESUM_INFO
"""
import json
import os
import subprocess
import sys
import tempfile

PROCESSES = 12


def choice(program, kernel, tuning):
    env = dict(os.environ, LARGESUM_TUNING=tuning or "none")
    env.pop("LARGESUM_FMA_EIGHTHS", None)
    command = [program, "--terms", "1000", "--json"] + (["--kernel", kernel] if kernel else [])
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    if done.returncode == 2 and kernel:
        return None  # a kernel this CPU cannot run
    if done.returncode != 0 or done.stderr:
        sys.exit(f"{' '.join(command)}: status {done.returncode}: {done.stderr.strip()}")
    k = json.loads(done.stdout)["kernel"]
    return (k["name"], k["fma_eighths"], k["fma_source"])


def held(program, groups, tuning, sources):
    """The failures among the groups whose choices came from `sources`, and
    how many groups were held."""
    failures, count = [], 0
    for what, kernel in groups:
        seen = [choice(program, kernel, tuning) for _ in range(PROCESSES)]
        if seen[0] is None:
            print(f"{what}: this CPU cannot run {kernel}")
            continue
        counts = {c: seen.count(c) for c in set(seen)}
        print(f"{what}{' (tuned)' if tuning else ''}: {counts}")
        if any(source not in sources for _, _, source in counts):
            if tuning:
                failures.append(f"{what}: not from the tuning file: {counts}")
            else:
                print(f"{what}: not from the tables on this CPU; not held")
            continue
        count += 1
        if len(counts) != 1:
            failures.append(f"{what}: {PROCESSES} processes chose {counts}")
    return failures, count


def tuned_shares(info, path):
    done = subprocess.run([info, "--tune"], env=dict(os.environ, LARGESUM_TUNING=path),
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"largesum_info --tune: status {done.returncode}: {done.stderr.strip()}")
    with open(path, encoding="utf-8") as f:
        return {w[1]: int(w[2]) for w in (line.split() for line in f) if w[0] == "share"}


def main():
    program, info = sys.argv[1], sys.argv[2]
    names = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    kernels = [k for k in names.split("{", 1)[1].split("}", 1)[0].split(",") if k.endswith("_fma")]
    groups = [("the automatic choice", None)] + [(k, k) for k in kernels]
    failures, from_tables = held(program, groups, None, ("table", "none"))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "tuning")
        shares = tuned_shares(info, path)
        print(f"tuned here: {shares}")
        if not shares:
            print("SKIP: this CPU runs no FMA kernel" + ("" if from_tables else ", and no choice comes from the tables"))
            sys.exit(1 if failures else 77)
        tuned_failures, _ = held(program, [(k, k) for k in shares] + groups[:1], path, ("tuning",))
        failures += tuned_failures
        # Each kernel runs the very share the file gives it.
        for k, eighths in shares.items():
            got = choice(program, k, path)
            if got != (k, eighths, "tuning"):
                failures.append(f"{k}: the file gives {eighths}/8, the process ran {got}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
