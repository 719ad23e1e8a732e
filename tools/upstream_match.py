#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Whether a failed test's output shows the upstream bug that its label
names, by the signature kept for that bug in tests/upstream_bugs.json: only
such a failure may run a second time.

Usage: upstream_match.py BUG TEST LOG
  BUG   the bug of the test's label upstream:BUG, as in upstream_bugs.json
  TEST  the test's name in LOG
  LOG   CTest's Testing/Temporary/LastTest.log of the run that failed

Exits 0 and prints "matches BUG" when the test's last output in LOG matches
the signature, 1 with the reason when it does not (no such test in LOG, an
output without the signature), 2 on bad arguments or a bug with no
signature."""
import json
import os
import re
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "upstream_bugs.json")


def test_output(log, test):
    """The output of the last run of `test` in a CTest LastTest.log, or None."""
    sections = re.findall(r"^[0-9]+/[0-9]+ Testing: (.*)\n(.*?)^\"\1\" end time:", log, re.M | re.S)
    found = [body for name, body in sections if name == test]
    if not found:
        return None
    body = found[-1]
    start = body.find("Output:\n")
    return body[start:] if start >= 0 else body


def main(argv):
    if len(argv) != 4 or argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(argv) != 2 else sys.stdout)
        return 0 if len(argv) == 2 else 2
    bug, test, path = argv[1:]
    with open(TABLE, encoding="utf-8") as f:
        table = json.load(f)
    if bug not in table:
        print("upstream_match: no signature kept for {} in tests/upstream_bugs.json".format(bug), file=sys.stderr)
        return 2
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError as e:
        print("upstream_match: cannot read {}: {}".format(path, e.strerror), file=sys.stderr)
        return 2
    output = test_output(log, test)
    if output is None:
        print("no output of {} in {}".format(test, path))
        return 1
    if re.search(table[bug]["signature"], output):
        print("matches {}".format(bug))
        return 0
    print("does not match {}: no line like /{}/".format(bug, table[bug]["signature"]))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
