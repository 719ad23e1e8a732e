# SPDX-License-Identifier: BSD-3-Clause
"""What the property tests of the Python tools share: any JSON value
(Hypothesis), and a document with one member replaced by such a value or
removed."""
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

# Numbers that JSON writes but no double holds, or whose reciprocal or ratio
# overflows: a 401-digit integer, subnormals, the largest doubles.
extreme = st.sampled_from([10**401, -(10**401), 2**64, 5e-324, 2.5e-310, 1.7e308, -1.7e308])
# Any JSON value, nested a little; non-finite floats and extreme numbers included.
values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | extreme | st.text(max_size=8),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner,
                                                               max_size=3),
    max_leaves=10)
# Stands for "remove the member" where a value is drawn.
REMOVE = object()
values_or_removal = values | st.just(REMOVE)
# The same examples on every run, so that CI is deterministic, and no example
# database written beside the tests.
fixed = settings(deadline=None, suppress_health_check=list(HealthCheck), derandomize=True,
                 database=None)


def replaced(doc, path, value):
    """`doc` with the member at `path` (keys and indices) set to `value`, or
    removed when `value` is REMOVE."""
    parent = doc
    for key in path[:-1]:
        parent = parent[key]
    if value is not REMOVE:
        parent[path[-1]] = value
    elif isinstance(parent, dict):
        parent.pop(path[-1], None)
    else:
        del parent[path[-1]]
    return doc
