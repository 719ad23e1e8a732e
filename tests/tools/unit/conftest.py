# SPDX-License-Identifier: BSD-3-Clause
"""The package under test, from this source tree; a node of a survey built
from a real record of the console program."""
import copy
import json
import os
import sys

import pytest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

with open(os.path.join(SOURCE, "tests", "data", "record.json")) as f:
    TEMPLATE = json.load(f)
# The order's sums of 10^4 terms, as the console program prints them.
TERMS = 10_000
ONE = float.fromhex("0x1.a513d881ef169p+0")


def record(node, seconds, threads, sum_=None, allowed=2, cpus=None, proc_bind="close"):
    r = copy.deepcopy(TEMPLATE)
    r["machine"]["host"] = r["placement"]["host"] = node
    r["placement"]["allowed_cpus"] = list(range(allowed))
    r["placement"]["threads"] = [{"thread": t, "cpu": (cpus or list(range(threads)))[t]}
                                 for t in range(threads)]
    r["openmp"]["proc_bind"] = proc_bind
    r["threads"], r["terms"], r["seconds"] = threads, TERMS, seconds
    r["sum"] = ONE if sum_ is None and threads == 1 else sum_
    return r


@pytest.fixture
def make_node():
    """A node's survey entry: `runs` runs on all CPUs (two threads) around
    `base` seconds and on one around twice that; options go to record()."""
    from largesum_tools.survey.order import team_sums

    two = sum(team_sums(TERMS, 2))

    def make(name, base, runs=7, spread=0.01, two_sum=None, **options):
        def times(middle):
            return [middle * (1 + spread * (i / (runs - 1) - 0.5)) for i in range(runs)]
        all_cpus = [record(name, s, 2, two_sum if two_sum is not None else two, **options)
                    for s in times(base)]
        one_cpu = [record(name, s, 1, **{k: v for k, v in options.items() if k != "cpus"})
                   for s in times(2 * base)]
        return {"runs": {"all": {"threads": 2, "status": 0, "reason": None, "records": all_cpus},
                         "one": {"threads": 1, "status": 0, "reason": None, "records": one_cpu}},
                "problem": None}
    return make
