# SPDX-License-Identifier: BSD-3-Clause
"""largesum-tools cluster-bench without a cluster: the reports of largesum_mpi it
reads, hand-picked and generated from the format (Hypothesis), are taken or
refused with its own one-line error, never a traceback; and bad arguments are
refused with status 2 before anything starts."""
import json
import math
import subprocess
import sys

from hypothesis import given, settings
from hypothesis import strategies as st

import hostile_json

from support import TOOL, fail, finish  # noqa: E402
from largesum_tools.commands import cluster_bench  # noqa: E402



def report(**change):
    doc = {"schema": "largesum-record/1", "ranks": 2, "first": {"seconds": 0.02}, "sum": 1.6449340568482264,
           "repeats": [{"seconds": 0.010, "reduce_seconds": 3e-6},
                       {"seconds": 0.012, "reduce_seconds": 4e-6},
                       {"seconds": 0.011, "reduce_seconds": 2e-6}]}
    doc.update(change)
    return json.dumps(doc)


# Catches a median taken over the wrong runs, and reports that pass unread.
if cluster_bench.read_report(report()) != (0.011, 3e-6, 0.02):
    fail("the medians of a good report: {}".format(cluster_bench.read_report(report())))
for what, text in (("not JSON", "Result: 1.644934"),
                   ("NaN seconds", report().replace("0.012", "NaN")),
                   ("a list", "[]"),
                   ("no record format", report(schema=None)),
                   ("a later record format", report(schema="largesum-record/2")),
                   ("no repeats", report(repeats=[])),
                   ("repeats as text", report(repeats="abc")),
                   ("seconds as text", report(repeats=[{"seconds": "1", "reduce_seconds": 0}])),
                   ("negative seconds", report(repeats=[{"seconds": -1, "reduce_seconds": 0}])),
                   ("seconds that are true", report(repeats=[{"seconds": True, "reduce_seconds": 0}])),
                   ("no first run", report(first=None)),
                   ("nested 100,000 deep", "[" * 100000 + "]" * 100000)):
    try:
        cluster_bench.read_report(text)
        fail("{}: accepted".format(what))
    except cluster_bench.UserError as error:
        if "\n" in str(error):
            fail("{}: more than one line: {!r}".format(what, str(error)))


@settings(hostile_json.fixed, max_examples=300)
@given(st.sampled_from([("first",), ("first", "seconds"), ("repeats",), ("repeats", 0),
                        ("repeats", 1, "seconds"), ("repeats", 2, "reduce_seconds")]),
       hostile_json.values_or_removal)
def hostile(where, value):
    doc = hostile_json.replaced(json.loads(report()), where, value)
    try:
        figures = cluster_bench.read_report(json.dumps(doc))
    except cluster_bench.UserError as error:
        assert "\n" not in str(error)
        return
    assert all(isinstance(f, (int, float)) and math.isfinite(f) and f >= 0 for f in figures), figures


try:
    hostile()
except Exception as error:
    fail("generated report: {!r}".format(error))

# Bad arguments: status 2 and one line, before any cluster starts.
for args, says in (([], "name at least one program"),
                   (["--openmpi", "/no/such/program"], "not an executable program"),
                   (["--openmpi", sys.executable, "--repeat", "1"], "--repeat takes 2 or more"),
                   (["--openmpi", sys.executable, "--terms", "many"], "invalid int value"),
                   # More than largesum_mpi takes: refused here, not after the cluster starts.
                   (["--openmpi", sys.executable, "--terms", "99999999999999999999999"],
                    "--terms 0 to 2^63 - 1")):
    done = subprocess.run([*TOOL, "cluster-bench", *args], capture_output=True, text=True)
    if done.returncode != 2 or says not in done.stderr or "Traceback" in done.stderr:
        fail("{}: exit {}, {!r}".format(args, done.returncode, done.stderr[-200:]))
sys.exit(finish("cluster-bench"))
