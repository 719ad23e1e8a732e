# SPDX-License-Identifier: BSD-3-Clause
"""The drain budget, the failures that drain nobody, and the names that
reach scontrol: one node's each, its job's, with a bounded reason."""
import argparse
import json
import os
import re
import subprocess
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

from largesum_tools.common import UserError
from largesum_tools.survey import FORMAT, NODE_NAME, is_node_name
from largesum_tools.survey.check import is_local_address
from largesum_tools.survey.drain import (REASON_CHARS, drain, drain_budget, drain_one, drain_plan,
                                         drain_reason, max_drain_value, record_fields)
from largesum_tools.survey.inputs import load_surveys


def rows(verdicts):
    return {f"n{i}": {"node": f"n{i}", "verdicts": v, "reasons": ["why"]} for i, v in enumerate(verdicts)}


@given(st.integers(0, 100), st.integers(1, 100_000))
def test_a_percentage_never_drains_more_than_its_share(percent, fleet):
    budget = drain_budget(f"{percent}%", fleet)
    assert budget <= max(1, fleet * percent // 100) and (budget >= 1) == (percent > 0)


@pytest.mark.parametrize("text", ["-1", "101%", "1e3", "", "10 %", "5%%", "9999999"])
def test_bad_budgets_are_refused(text):
    with pytest.raises(argparse.ArgumentTypeError):
        max_drain_value(text)


# verdicts | drained | withheld: what a failed survey or a tight budget must not drain.
@pytest.mark.parametrize("verdicts,drained,withheld", [
    ([["slow"], ["ok"], ["ok"], ["ok"]], ["n0"], None),
    ([["missing"], ["missing"]], [], "2 of 2 nodes are missing"),                 # all alike
    ([["wrong"], ["wrong"], ["wrong"], ["ok"]], [], "3 of 4 nodes are wrong"),     # most of a fleet
    ([["slow"], ["slow"], ["ok"], ["ok"], ["ok"]], [], "more than --max-drain"),   # over 10%, 1 node
    ([["inconclusive"], ["ok"]], [], None),                                        # reported only
])
def test_drain_plan(verdicts, drained, withheld):
    plan, why = drain_plan(rows(verdicts), "10%")
    assert [r["node"] for r in plan] == drained
    assert (why is None) if withheld is None else (withheld in why)


# name | one node's name to Slurm: scontrol update NodeName= takes ALL in any
# case, host lists (ranges, commas, spaces) and any text after a newline as
# more than one node, or refuses them.
@pytest.mark.parametrize("name,accepted", [
    ("n1", True), ("lsnode2", True), ("node-01.rack_3", True), ("ALLx", True), ("xall", True),
    ("9", True), ("x" * 255, True), ("al", True),
    ("ALL", False), ("all", False), ("aLl", False), ("n1\n", False), ("n1\r", False), ("\nn1", False),
    ("n[1-3]", False), ("n[1]", False), ("n1,n2", False), ("n1 n2", False), (" n1", False),
    ("n1=x", False), ("NodeName=n1", False), ("-n1", False), (".n1", False), ("", False),
    ("x" * 256, False), ("n*", False), ("ñ1", False), ("n\x00", False), (None, False), (7, False),
])
def test_node_names(name, accepted):
    assert is_node_name(name) is accepted
    # The pattern alone, as a caller may use it with .match, agrees.
    if isinstance(name, str):
        assert (NODE_NAME.match(name) is not None) is accepted


names = st.from_regex(r"\A[A-Za-z0-9][A-Za-z0-9._-]{0,30}\Z")


@given(names, st.sampled_from(["\n", "\r\n", " ", ",", "[1-3]", "[01,07]", "=x", "\t", "\x00"]))
def test_a_name_with_more_after_it_is_refused(name, tail):
    # The fault: re.match with $ took "n1\n", and a list or range passed as one node.
    assert not is_node_name(name + tail)
    assert not is_node_name(tail + name)


@given(st.tuples(*[st.sampled_from([c.lower(), c.upper()]) for c in "all"]).map("".join))
def test_all_in_any_case_is_refused(word):
    assert not is_node_name(word)


@given(st.text(max_size=40))
def test_an_accepted_name_is_only_slurm_host_characters(name):
    if is_node_name(name):
        assert re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", name) and name.lower() != "all"


@given(st.text(max_size=2000) | st.just("x\n" * 100_000) | st.just("\x1b[2J" + "é" * 300_000))
def test_a_reason_is_one_bounded_line(text):
    # The fault: a 200 KB problem text went whole into scontrol's argv (E2BIG).
    reason = drain_reason({"reasons": [text]})
    assert reason.startswith("largesum: ") and len(reason) <= REASON_CHARS
    assert reason.isprintable() and reason == " ".join(reason.split())


def test_a_reason_keeps_its_start():
    text = "missing: " + "no output from the node " * 1000
    assert drain_reason({"reasons": [text]}).startswith("largesum: missing: no output from the node ")


def test_scontrol_fields_are_the_first_of_each_key():
    # The fault: a Reason naming another host would pass a check on this one.
    line = ("NodeName=n1 Arch=x86_64 NodeAddr=10.0.0.1 NodeHostName=n1 OS=Linux 6.1 #1 SMP "
            "Reason=NodeHostName=evil NodeAddr=127.0.0.1 [root@2026-12-19T00:29:04]")
    fields = record_fields(line)
    assert (fields["NodeName"], fields["NodeAddr"], fields["NodeHostName"]) == ("n1", "10.0.0.1", "n1")


def test_no_scontrol_drains_nothing_and_says_so(tmp_path, monkeypatch, capsys):
    # Without scontrol (a machine outside the cluster) no name can be told
    # one node: bad input, and no drain tried; each drain tried alone still
    # says why it failed, and the next is tried.
    monkeypatch.setenv("PATH", str(tmp_path))
    flagged = [{"node": n, "verdicts": ["slow"], "reasons": ["why"]} for n in ("n1", "n2")]
    with pytest.raises(UserError, match="n1: cannot run scontrol.*nothing drained"):
        drain(flagged, True)
    assert [drain_one(r) for r in flagged] == [False, False]
    assert capsys.readouterr().out.splitlines() == [
        "n1: cannot run scontrol: No such file or directory",
        "n2: cannot run scontrol: No such file or directory"]


@pytest.mark.parametrize("address,local", [("127.0.0.1", False), ("192.0.2.1", False), ("", False),
                                           ("::1", False), ("no such host.invalid", False)])
def test_loopback_and_foreign_addresses_are_not_this_host(address, local):
    # Loopback is every host's: it must not make another node's NodeAddr ours.
    assert is_local_address(address) is local


# job_nodes | nodes | refused: a survey's nodes must be its job's.
@pytest.mark.parametrize("job_nodes,nodes,refused", [
    (["n1", "n2"], ["n1", "n2"], None),
    (None, ["n1", "n2"], None),                          # older files: no list
    (["n1"], ["n1", "n2"], "node n2 is not among the nodes of its job '7'"),
    ("n[1-2]", ["n1"], "job_nodes is not a list of node names"),
    (["ALL"], ["n1"], "job_nodes is not a list of node names"),
])
def test_a_survey_holds_only_its_jobs_nodes(tmp_path, make_node, job_nodes, nodes, refused):
    survey = {"format": FORMAT, "job": "7", "nodes": {n: make_node(n, 0.01) for n in nodes}}
    if job_nodes is not None:
        survey["job_nodes"] = job_nodes
    path = tmp_path / "s.json"
    path.write_text(json.dumps(survey))
    if refused is None:
        assert sorted(load_surveys([str(path)])) == nodes
    else:
        with pytest.raises(UserError, match=re.escape(f"{path}: {refused}")):
            load_surveys([str(path)])


def test_a_survey_naming_all_is_refused_with_its_file(tmp_path, make_node):
    nodes = {f"ok{i}": make_node(f"ok{i}", 0.01) for i in range(1, 10)}
    nodes["ALL"] = make_node("ALL", 0.012)
    path = tmp_path / "all.json"
    path.write_text(json.dumps({"format": FORMAT, "job": "7", "nodes": nodes}))
    with pytest.raises(UserError, match=re.escape(f"{path}: node 'ALL' is not one node's name")):
        load_surveys([str(path)])


# SLURMD_NODENAME | --drain | what check says: a name that is not one node's
# is refused before any run, with --drain or without; with --drain, a node
# this host's Slurm cannot confirm (no controller here) drains nothing.
@pytest.mark.parametrize("node,options,says", [
    ("ALL", [], "'ALL' is not one node's name"),
    ("aLL", ["--drain"], "'aLL' is not one node's name"),
    ("n1\n", ["--drain"], "'n1\\n' is not one node's name"),
    ("n[1-2]", [], "'n[1-2]' is not one node's name"),
    ("n1,n2", ["--drain"], "'n1,n2' is not one node's name"),
    ("n1", [], "/bin/false --terms 1000 --json failed"),    # the name passes; the program runs
])
def test_check_takes_one_node(tmp_path, node, options, says):
    from conftest import SOURCE
    report = tmp_path / "report.json"
    report.write_text('{"format": "largesum-survey-report/1", "terms": 10000, "groups": {}}')
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "largesum-tools"), "survey",
                           "check", "--reference", str(report), "--program", "/bin/false", *options],
                          capture_output=True, text=True, env={**os.environ, "SLURMD_NODENAME": node})
    assert done.returncode == 2 and says in done.stderr and len(done.stderr.splitlines()) == 1, done.stderr


def test_check_that_cannot_ask_slurm_drains_nothing(tmp_path):
    # No controller to ask here (a machine outside any cluster), or one that
    # knows no such node: the check cannot tell its node, and says so
    # before any run. (A SLURM_CONF naming a missing file makes scontrol
    # retry for a minute.)
    from conftest import SOURCE
    report = tmp_path / "report.json"
    report.write_text('{"format": "largesum-survey-report/1", "terms": 10000, "groups": {}}')
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "largesum-tools"), "survey",
                           "check", "--reference", str(report), "--program", "/bin/false", "--drain"],
                          capture_output=True, text=True,
                          env={**{k: v for k, v in os.environ.items() if k != "SLURM_CONF"},
                               "SLURMD_NODENAME": "largesum-no-such-node"})
    assert done.returncode == 2 and "largesum-no-such-node: " in done.stderr, done.stderr
    assert "nothing drained" in done.stderr
    assert "/bin/false" not in done.stderr
