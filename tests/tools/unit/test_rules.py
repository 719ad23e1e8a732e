# SPDX-License-Identifier: BSD-3-Clause
"""Each of the survey's verdicts on the node that earns it and on no other."""
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

from largesum_tools.survey.analysis import CELL_CHARS, analyze_nodes, table
from largesum_tools.survey.rules import DRAINED, VERDICTS, runs_for_rank_test


def fleet(make_node, odd, size=6, **odd_options):
    """`size` like nodes, n0 the odd one as `odd` makes it."""
    nodes = {f"n{i}": make_node(f"n{i}", 0.010) for i in range(1, size)}
    nodes["n0"] = odd(make_node, **odd_options)
    return nodes


def next_float(x):
    return math.nextafter(x, math.inf)


# verdict | how n0 differs | fleet size. Each row would catch a rule that
# misses its fault, or flags a sound node of the same fleet.
CASES = [
    ("slow", lambda m: m("n0", 0.012), 6),                              # 20% slower, z-score
    ("slow", lambda m: m("n0", 0.012, runs=9), 3),                      # small group: rank test
    ("inconclusive", lambda m: m("n0", 0.012, runs=2), 2),             # 2 and 7 runs: p >= 1/36
    ("wrong", lambda m: m("n0", 0.010, two_sum=1.7), 6),                # an all-core sum far off
    ("placement", lambda m: m("n0", 0.010, allowed=1), 6),              # fewer CPUs than its group
    ("placement", lambda m: m("n0", 0.010, cpus=[0, 0]), 6),            # two bound threads, one CPU
    ("missing", lambda m: dict(m("n0", 0.010), problem="timed out after 600 s"), 6),
    ("wrong", lambda m: dict(m("n0", 0.010), screen=SCREEN_NAMED), 6),  # the screen named a CPU
    ("unlike", lambda m: {"runs": {}, "problem": None, "refused": "its CPU cannot run the "
                          "survey's kernel avx512_fma: largesum: --kernel: avx512_fma cannot run"}, 6),
]

# What largesum_screen prints when it names CPU 5, and when all is sound.
SCREEN_NAMED = {"status": 3, "output": (
    "kernels: avx2, order\n"
    "FAULT: CPU 5 (core 5, package 0, microcode 0xf0): avx2, range 9 +40000: expected 1 (0x1), "
    "got 2 (0x2) (again on retest)\n"
    "FAULT: CPU 5 (core 5, package 0, microcode 0xf0): order, range 9 +40000: expected 1 (0x1), "
    "got 2 (0x2) (again on retest)\n"
    "2 CPUs, 2 kernels and shares each, 9 rounds of 8 ranges in 1.0 s: named CPU 5\n")}
SCREEN_SOUND = {"status": 0, "output": "2 CPUs, 2 kernels and shares each, 9 rounds: all sound\n"}


@pytest.mark.parametrize("verdict,odd,size", CASES)
def test_verdict_on_the_odd_node_only(make_node, verdict, odd, size):
    rows, _, _ = analyze_nodes(fleet(make_node, odd, size), 3.0, None)
    assert verdict in rows["n0"]["verdicts"], rows["n0"]["reasons"]
    for name, row in rows.items():
        if name != "n0":
            assert row["verdicts"] == ["ok"], (name, row["reasons"])


def test_every_verdict_has_its_case():
    assert {v.name for v in VERDICTS} == {c[0] for c in CASES}


def test_one_bit_off_in_a_one_core_sum_is_wrong(make_node):
    # The one-core sum is the order's bits: the next double is wrong.
    def odd(m):
        node = m("n0", 0.010)
        last = node["runs"]["one"]["records"][-1]
        last["sum"] = next_float(last["sum"])
        return node
    rows, _, known = analyze_nodes(fleet(make_node, odd), 3.0, None)
    assert rows["n0"]["verdicts"] == ["wrong"] and "run 7 on one CPU" in rows["n0"]["reasons"][0]
    assert known[10_000] == "0x1.a513d881ef169p+0"


def test_a_tie_cannot_make_the_right_node_wrong(make_node):
    # Two nodes, one right and one wrong: a vote could not tell them apart.
    def odd(m):
        node = m("n0", 0.010)
        for r in node["runs"]["one"]["records"]:
            r["sum"] = next_float(r["sum"])
        return node
    rows, _, _ = analyze_nodes(fleet(make_node, odd, size=2), 3.0, None)
    assert rows["n0"]["verdicts"] == ["wrong"] and rows["n1"]["verdicts"] == ["ok"]


def test_inconclusive_never_drains():
    assert "inconclusive" not in DRAINED and set(DRAINED) == {"slow", "wrong", "placement", "missing"}


def test_a_node_without_the_screens_report_gets_a_note(make_node):
    # Its screen never ran or never came back: said, where its group's did.
    nodes = {f"n{i}": dict(make_node(f"n{i}", 0.010), screen=SCREEN_SOUND) for i in range(1, 4)}
    nodes["n0"] = make_node("n0", 0.010)
    rows, _, _ = analyze_nodes(nodes, 3.0, None)
    assert any("no screen report, where 3 of its group have one" in n for n in rows["n0"]["notes"])
    assert all(not rows[f"n{i}"]["notes"] for i in range(1, 4))
    # A group where no node was screened has no such note.
    rows, _, _ = analyze_nodes({f"n{i}": make_node(f"n{i}", 0.010) for i in range(3)}, 3.0, None)
    assert not any(row["notes"] for row in rows.values())


@pytest.mark.parametrize("nodes,runs", [(2, 5), (3, 4), (5, 3)])
def test_runs_for_the_rank_test(nodes, runs):
    # The fewest runs per node at which the rank test can reach p < 0.01.
    assert runs_for_rank_test(nodes) == runs


# The screen's outcome on one node: a CPU named is wrong, with the CPU and its
# core in the reason; sound is nothing; a screen that could not run (bad
# arguments, killed) says nothing of the CPUs: a note, never a verdict.
@pytest.mark.parametrize("screen,verdicts,said", [
    (SCREEN_NAMED, ["wrong"], "the screen named CPU 5 (core 5, package 0, microcode 0xf0): avx2 and 1 more"),
    (SCREEN_SOUND, ["ok"], None),
    ({"status": 2, "output": "largesum_screen: --seconds: bad\n"}, ["ok"], "status 2"),
    ({"status": 137, "output": ""}, ["ok"], "status 137"),
    ({"status": 3, "output": "garbled"}, ["ok"], "status 3"),
])
def test_the_screens_verdict(make_node, screen, verdicts, said):
    rows, _, _ = analyze_nodes(fleet(make_node, lambda m: dict(m("n0", 0.010), screen=screen)), 3.0, None)
    row = rows["n0"]
    assert row["verdicts"] == verdicts, row["reasons"]
    if verdicts == ["wrong"]:
        assert row["reasons"] == [said]
    elif said:
        assert any(said in note for note in row["notes"]), row["notes"]


# A problem text can be a program's whole output (200 KB, newlines, escapes):
# the table printed all of it across many lines, one node no longer one line.
@given(st.text(max_size=3000))
def test_the_table_keeps_one_short_line_per_node(problem):
    rows = {n: {"node": n, "group": None, "verdicts": ["missing"], "reasons": [problem or "x"],
                "notes": [], "median_s": {}, "percent": {}, "z": {}} for n in ("n1", "n2")}
    lines = table(rows).split("\n")
    assert len(lines) == 3 and all(len(line.split(" | ")[-1]) <= CELL_CHARS for line in lines)
    assert all(c.isprintable() for c in "".join(lines))
