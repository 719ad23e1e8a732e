# SPDX-License-Identifier: BSD-3-Clause
"""largesum-tools upstream-match lets a failed test run again only when its output
shows the upstream bug its label names. The logs under data/upstream are
CTest logs of the Slurm test that both faults below failed, with the lines
that the jobs printed: a job that hung in MPI_Finalize after its result, and
one whose ranks on the second node found the link down (UCX listed no
device) and aborted in MPI_Init, which no rerun should hide."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
from support import SOURCE, TOOL  # noqa: E402
table = os.path.join(SOURCE, "tests", "upstream_bugs.json")
data = os.path.join(here, "..", "data", "upstream")
test = "slurm.RanksThreads/SlurmSrun.SpreadsTheRanksOverBothNodes/ranks4_threads1"
ucx, ompi = "openucx/ucx#8738", "open-mpi/ompi#3035"

with open(os.path.join(data, "finalize_hang.LastTest.log"), encoding="utf-8") as f:
    hang = f.read()
early = hang.replace("with the result written: hung in the final barrier or MPI_Finalize",
                     "before the result was written")
with open(os.path.join(data, "link_down.LastTest.log"), encoding="utf-8") as f:
    link = f.read()

# log text, test, bug, status: 0 matches, 1 does not, 2 no such bug.
cases = [
    (hang, test, ucx, 0),          # the finalize hang: runs again
    (link, test, ucx, 1),          # the link down at start: fails at once
    (early, test, ucx, 1),         # a hang before the result is no finalize hang
    (hang, test, ompi, 1),         # the other library's bug does not match it
    (hang, test + "x", ucx, 1),    # a test that is not in the log
    (hang, test, "nobody/none#1", 2),
]
failures = 0
with tempfile.TemporaryDirectory() as tmp:
    for k, (text, name, bug, want) in enumerate(cases):
        log = os.path.join(tmp, "case{}.log".format(k))
        with open(log, "w", encoding="utf-8") as f:
            f.write(text)
        got = subprocess.run([*TOOL, "upstream-match", "--table", table, bug, name, log], capture_output=True, text=True)
        if got.returncode != want:
            failures += 1
            print("FAIL: case {} ({}, {}): status {}, want {}: {}{}".format(
                k, bug, name[-20:], got.returncode, want, got.stdout, got.stderr))
if failures:
    sys.exit(1)
print("upstream_match: all {} cases passed".format(len(cases)))
