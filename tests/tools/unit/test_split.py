# SPDX-License-Identifier: BSD-3-Clause
"""A group whose nodes fall in two halves apart is withheld, not judged:
half a fleet slow hides in the MAD, and every node was reported ok."""
import json
import os
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import SOURCE
from largesum_tools.survey.rules import split_of

TOOL = [sys.executable, os.path.join(SOURCE, "tools", "largesum-tools"), "survey"]


def analyze(tmp_path, make_node, size, slow, percent, *options):
    """`size` nodes a tenth of a percent apart, the first `slow` of them
    `percent` slower; the status, stderr, stdout and report."""
    nodes = {f"n{i:02d}": make_node(f"n{i:02d}", 0.010 * (1 + 0.001 * i)
                                    * (1 + percent / 100 if i < slow else 1.0))
             for i in range(size)}
    path, report = tmp_path / "s.json", tmp_path / "report.json"
    path.write_text(json.dumps({"format": "largesum-survey/1", "terms": 10_000, "threads": "all",
                                "nodes": nodes}))
    done = subprocess.run([*TOOL, "analyze", str(path), "--json", str(report), *options],
                          capture_output=True, text=True)
    return done, json.loads(report.read_text()) if report.exists() else None


@pytest.mark.parametrize("size,slow", [(16, 8), (6, 3), (16, 7), (4, 2), (16, 4)])
def test_a_group_split_in_two_is_withheld(tmp_path, make_node, size, slow):
    # 8 of 16 and 3 of 6 nodes 10% slow were all ok, status 0, no word.
    done, report = analyze(tmp_path, make_node, size, slow, 10, "--drain")
    assert done.returncode == 4 and "splits in two" in done.stderr, (done.returncode, done.stderr)
    assert f"{slow} of its {size} nodes" in done.stderr
    assert report["drain"]["nodes"] == [] and "splits in two" in report["drain"]["withheld"]
    assert ": drained" not in done.stdout and "scontrol" not in done.stdout
    assert all(any("splits in two" in note for note in n["notes"]) for n in report["nodes"])


@pytest.mark.parametrize("size", [16, 6, 4, 2])
def test_one_node_5_percent_slow_is_still_flagged(tmp_path, make_node, size):
    # One slow node is no split: it is flagged, and drained, as before.
    done, report = analyze(tmp_path, make_node, size, 1, 5)
    got = {n["node"]: n for n in report["nodes"]}
    assert got["n00"]["verdicts"] == ["slow"], got["n00"]
    assert not any("splits" in note for n in report["nodes"] for note in n["notes"])
    assert done.returncode == 3 and report["drain"]["nodes"] == ["n00"], done.stderr


@settings(max_examples=300, deadline=None)
@given(st.lists(st.floats(-0.01, 0.01), min_size=1, max_size=60), st.floats(0.0, 10.0))
def test_one_outlier_never_splits_a_group(noise, outlier):
    # However slow one node is, a group of like nodes beside it is no split.
    medians = {i: 1.0 + x for i, x in enumerate(noise)}
    medians[-1] = 1.0 + outlier
    assert split_of(medians, 3.0) is None


@settings(max_examples=300, deadline=None)
@given(st.integers(4, 80), st.floats(0.0, 1.0), st.floats(4.0, 50.0), st.randoms())
def test_a_quarter_or_more_apart_splits(size, share, percent, rng):
    # A quarter to a half of the nodes more than the threshold (and well
    # clear of their noise, 0.2%) apart is a split.
    slow = max(2, -(-size // 4)) + int(share * (size // 2 - max(2, -(-size // 4))))
    medians = {i: (1.0 + rng.uniform(-0.001, 0.001)) * (1 + percent / 100 if i < slow else 1.0)
               for i in range(size)}
    assert split_of(medians, 3.0) is not None
