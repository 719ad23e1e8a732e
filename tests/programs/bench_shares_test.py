# SPDX-License-Identifier: BSD-3-Clause
"""Runs the sweep over the FMA kernels' shares (--largesum_sweep=shares) on a
few shares and checks each row: it ran the share its name gives, on the
kernel its name gives, with every resource's floor beside it and the floor
the slowest of them; the context gives each kernel's own share and its
source; and the JSON holds no NaN. Exits 77 where no _fma kernel runs.

    bench_shares_test.py BENCH OUT.json
"""
import json
import os
import re
import subprocess
import sys

bench, out = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def no_constant(name):
    raise ValueError(name + " is not JSON")


# Every share of every _fma kernel is registered, and nothing else.
listed = subprocess.run([bench, "--largesum_sweep=shares", "--benchmark_list_tests=true"],
                        capture_output=True, text=True)
if listed.returncode == 1 and "no _fma kernel runs on this CPU" in listed.stderr:
    print("skipped: no _fma kernel runs on this CPU")
    sys.exit(77)
names = listed.stdout.split()
kernels = sorted({re.match(r"largesum/([a-z0-9_]+)/", n).group(1) for n in names})
if listed.returncode != 0 or not kernels or not all(k.endswith("_fma") for k in kernels):
    fail("listing: status {}, kernels {}: {}".format(listed.returncode, kernels, listed.stderr))
for kernel in kernels:
    wanted = ["largesum/{}/eighths:{}/threads:1/terms:100000000/repeats:5/manual_time".format(kernel, k)
              for k in range(9)]
    if [n for n in names if n.startswith("largesum/{}/".format(kernel))] != wanted:
        fail("{}: rows are not shares 0 to 8 in order".format(kernel))

# Share 0 (its fma_eighths is 0 in every repetition: a cv of 0/0 was written
# as NaN), a shared one and 8 (no divided vectors, so no divider floor).
run = subprocess.run([bench, "--largesum_sweep=shares", "--benchmark_filter=eighths:[028]/",
                      "--benchmark_min_time=0.01", "--benchmark_out=" + out,
                      "--benchmark_format=console"], capture_output=True, text=True)
if run.returncode != 0:
    fail("sweep exited with {}: {}".format(run.returncode, run.stderr[-2000:]))
    sys.exit(1)
try:
    with open(out, encoding="utf-8") as f:
        doc = json.load(f, parse_constant=no_constant)
    rows, context = doc["benchmarks"], doc["context"]
except ValueError as e:
    fail("{} is not strict JSON: {}".format(out, e))
    sys.exit(1)

# Each _fma kernel's own share and its source, as rows that fix none run it;
# the automatic kernel's must be the record's (a share read before the
# kernel was chosen would be another kernel's).
automatic = json.loads(context.get("fma_shares", "null"))
sources = ("caller",) if os.environ.get("LARGESUM_FMA_EIGHTHS") else ("table", "model")
if not isinstance(automatic, dict) or sorted(automatic) != kernels or not all(
        isinstance(v, dict) and v.get("eighths") in range(9) and v.get("source") in sources
        for v in automatic.values()):
    fail("context fma_shares {!r}: want each of {} with a share 0 to 8 from {}".format(
        context.get("fma_shares"), kernels, " or ".join(sources)))
elif context.get("kernel.name") in automatic:
    mine = automatic[context["kernel.name"]]
    if [str(mine["eighths"]), mine["source"]] != [context.get("kernel.fma_eighths"),
                                                  context.get("kernel.fma_source")]:
        fail("fma_shares says {} for {}, the record {}/8 from {}".format(
            mine, context["kernel.name"], context.get("kernel.fma_eighths"),
            context.get("kernel.fma_source")))

seen = set()
for row in rows:
    m = re.match(r"largesum/([a-z0-9_]+)/eighths:(\d)/", row["name"])
    if not m or row.get("error_occurred"):
        fail("{}: unexpected or failed row: {}".format(row["name"], row.get("error_message")))
        continue
    if row.get("run_type") != "iteration":
        continue
    kernel, k = m.group(1), int(m.group(2))
    seen.add((kernel, k))
    where = "{} at {}/8".format(kernel, k)
    if row.get("label") != kernel or row.get("fma_eighths") != k:
        fail("{}: ran {} at fma_eighths {}".format(where, row.get("label"), row.get("fma_eighths")))
    ratios = ["ports_ratio", "add_chain_ratio", "together_ratio"] + (["divider_ratio"] if k < 8 else [])
    for name in ratios + ["limit_ratio", "divider_alone_ratio", "ns_per_term"]:
        if not isinstance(row.get(name), (int, float)) or not row[name] > 0:
            fail("{}: {} missing or not positive ({})".format(where, name, row.get(name)))
    if failures:
        continue
    if k == 8 and "divider_ratio" in row:
        fail("{}: a divider floor with no divided vectors".format(where))
    # The floor is the slowest resource: its ratio is the smallest of theirs.
    smallest = min(row[name] for name in ratios if name != "together_ratio")
    if abs(row["limit_ratio"] - smallest) > 1e-12 * smallest:
        fail("{}: limit_ratio {} is not the smallest resource ratio {}".format(
            where, row["limit_ratio"], smallest))
    # The divider has (8 - k)/8 of the vectors of the division kernel's loop.
    if k < 8 and abs(row["divider_ratio"] * (8 - k) / 8 - row["divider_alone_ratio"]) > 1e-9:
        fail("{}: divider_ratio {} is not divider_alone_ratio {} over (8 - k)/8".format(
            where, row["divider_ratio"], row["divider_alone_ratio"]))
    # One floor run after each timed run, the four floors in turn (at least
    # one of each in a row of a single run).
    counts = [row.get(name + "_runs", 0) for name in ("divider", "add_chain", "ports", "together")]
    runs = row["iterations"]
    if not (sum(counts) == max(runs, 4) and max(counts) - min(counts) <= 1 and min(counts) >= 1):
        fail("{}: {} runs but floor runs {}".format(where, runs, counts))
for kernel in kernels:
    for k in (0, 2, 8):
        if (kernel, k) not in seen:
            fail("{}: no row at {}/8".format(kernel, k))

print("{} rows of {} checked; {} failures".format(len(rows), ", ".join(kernels), len(failures)))
sys.exit(1 if failures else 0)
