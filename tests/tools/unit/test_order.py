# SPDX-License-Identifier: BSD-3-Clause
"""The fixed order's sums computed here, against the order written out term
by term: a slip in a lane's start, stride or fold changes bits."""
import math

from hypothesis import given, settings
from hypothesis import strategies as st

from largesum_tools.survey.order import Sums, order_sum, team_sums


def written_out(first, count):
    if count < 8:
        partial = 0.0
        for i in range(first, first + count):
            partial += 1.0 / (float(i) * float(i))
        return partial
    end = first + 8 * (count // 8)
    lanes = [0.0] * 4
    for i in range(first, end):
        lanes[(i - first) % 4] += 1.0 / (float(i) * float(i))
    partial = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3])
    for i in range(end, first + count):
        partial += 1.0 / (float(i) * float(i))
    return partial


@settings(max_examples=200, deadline=None)
@given(st.integers(1, 10**12), st.integers(0, 300))
def test_order_sum_is_the_order(first, count):
    assert order_sum(first, count) == written_out(first, count)


@given(st.integers(1, 5000), st.integers(1, 64))
def test_team_blocks_cover_the_range(terms, team):
    # The static schedule's blocks add up to the whole sum's terms.
    assert math.isclose(sum(team_sums(terms, team)), written_out(1, terms), rel_tol=1e-12)


def test_known_sums():
    sums = Sums()
    assert sums.check(float.fromhex("0x1.a513d881ef169p+0"), 10_000, 1) == (False, float.fromhex(
        "0x1.a513d881ef169p+0"))
    assert sums.check(1.6, 10_000, 1)[0] and not sums.check(1.6, 3_000_000_000, 1)[0]


def test_a_team_larger_than_the_terms_takes_a_block_per_term():
    # 10^12 threads once built a block each and ran out of memory; those past
    # the terms have none.
    assert team_sums(5, 10**12) == team_sums(5, 5) == [1.0 / (i * i) for i in range(1, 6)]
    assert team_sums(20, 7) == [written_out(1 + 3 * t, 3) for t in range(6)] + [written_out(19, 2)]
