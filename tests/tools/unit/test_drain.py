# SPDX-License-Identifier: BSD-3-Clause
"""The drain budget and the failures that drain nobody."""
import argparse

import pytest
from hypothesis import given
from hypothesis import strategies as st

from largesum_tools.survey.drain import drain_budget, drain_plan, max_drain_value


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
