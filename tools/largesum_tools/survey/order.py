# SPDX-License-Identifier: BSD-3-Clause
"""The fixed order's right sums, computed here: the survey checks every
run's sum against them, never against the fleet's most common sum, since a
vote flags the right node in a tie."""
import math
from typing import Dict, List, Optional, Tuple

from ..common import library

ORDER_LIMIT = 2_000_000_000  # terms the order is computed for (about 30 s)


def order_sum(first: int, count: int) -> float:
    """The library's fixed order for term(first) .. term(first + count - 1):
    fewer than eight terms one by one; else four lanes, lane k taking every
    fourth index from first + k in turn over the whole steps of eight, folded
    as (lane0 + lane2) + (lane1 + lane3), then the tail one by one. The same
    IEEE operations as the library's, so the same bits."""
    numpy = library("numpy", "python3-numpy")

    def one_by_one(start: int, stop: int, partial: float = 0.0) -> float:
        for i in range(start, stop):
            partial += 1.0 / (float(i) * float(i))
        return partial

    if count < 8:
        return one_by_one(first, first + count)
    end = first + 8 * (count // 8)
    lanes = []
    for k in range(4):
        acc = numpy.float64(0.0)
        for lo in range(first + k, end, 1 << 24):  # 4M terms of the lane at a time
            x = numpy.arange(lo, min(end, lo + (1 << 24)), 4, dtype=numpy.int64)
            x = x.astype(numpy.float64)
            t = 1.0 / (x * x)
            t[0] += acc
            acc = numpy.add.accumulate(t)[-1]  # strictly in order, as the lane adds
        lanes.append(float(acc))
    return one_by_one(end, first + count, (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]))


def team_sums(terms: int, team: int) -> List[float]:
    """Each thread's block sum under the static schedule, as the library's
    threads compute them."""
    q, r = divmod(terms, team)
    # Threads past the terms have none: a block for each of the others only.
    blocks = [(1 + (q + 1) * t, q + 1) if t < r else (1 + q * t + r, q)
              for t in range(min(team, terms))]
    return [order_sum(first, count) for first, count in blocks if count > 0]


class Sums:
    """The right sums of every size and team, computed once each."""

    def __init__(self) -> None:
        self.partials: Dict[Tuple[int, int], List[float]] = {}

    def check(self, value: float, terms: int, team: int) -> Tuple[bool, Optional[float]]:
        """Whether a run's sum is wrong, and what is right (None where the
        size is beyond the order's limit, and nothing is checked). One
        thread: the order's bits. More: the OpenMP runtime adds the threads'
        block sums in an order of its own, each sum of them within
        (team - 1) units of rounding of the exact one."""
        if terms > ORDER_LIMIT or team < 1:
            return False, None
        key = (terms, team)
        if key not in self.partials:
            self.partials[key] = team_sums(terms, team)
        parts = self.partials[key]
        if team == 1 or len(parts) == 1:
            return value != parts[0], parts[0]
        exact = math.fsum(parts)
        gamma = (len(parts) - 1) * 2.0 ** -53
        bound = gamma / (1 - gamma) * math.fsum(abs(p) for p in parts) + 2.0 ** -53 * abs(exact)
        return not abs(value - exact) <= bound, exact
