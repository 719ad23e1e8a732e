# SPDX-License-Identifier: BSD-3-Clause
"""Whether a failed test's output shows the upstream bug that its label
names, by the signature kept for that bug in a table (tests/upstream_bugs.json
in the source tree): only such a failure may run a second time.

    largesum-tools upstream-match --table tests/upstream_bugs.json BUG TEST LOG

BUG is the bug of the test's label upstream:BUG, as in the table; TEST the
test's name in LOG, CTest's Testing/Temporary/LastTest.log of the run that
failed. Exits 0 and prints "matches BUG" when the test's last output in LOG
matches the signature, 1 with the reason when it does not (no such test in
LOG, an output without the signature), 2 on bad arguments, a table it cannot
read or a bug with no signature.
"""
import argparse
import re
from typing import List, Optional

from ..common import ArgumentParser, UserError, why
from ..files import read_json

SUMMARY = "whether a failed test shows the upstream bug its label names"


def test_output(log: str, test: str) -> Optional[str]:
    """The output of the last run of `test` in a CTest LastTest.log, or None."""
    sections = re.findall(r"^[0-9]+/[0-9]+ Testing: (.*)\n(.*?)^\"\1\" end time:", log, re.M | re.S)
    found = [body for name, body in sections if name == test]
    if not found:
        return None
    body = found[-1]
    start = body.find("Output:\n")
    return body[start:] if start >= 0 else body


def signature(table_path: str, bug: str) -> str:
    table = read_json(table_path)
    entry = table.get(bug) if isinstance(table, dict) else None
    if not isinstance(entry, dict) or not isinstance(entry.get("signature"), str):
        raise UserError(f"no signature kept for {bug} in {table_path}")
    try:
        re.compile(entry["signature"])
    except re.error as error:
        raise UserError(f"{table_path}: {bug}'s signature is no regular expression: {error}")
    return entry["signature"]


def main(argv: List[str]) -> int:
    parser = ArgumentParser(prog="largesum-tools upstream-match", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--table", required=True, metavar="FILE")
    parser.add_argument("bug")
    parser.add_argument("test")
    parser.add_argument("log")
    args = parser.parse_args(argv)
    pattern = signature(args.table, args.bug)
    # CTest writes the tests' output as it came: bytes that are no UTF-8 stay readable.
    try:
        with open(args.log, "rb") as f:
            log = f.read(1 << 30).decode("utf-8", "replace")
    except OSError as error:
        raise UserError(f"cannot read {args.log}: {why(error)}")
    output = test_output(log, args.test)
    if output is None:
        print(f"no output of {args.test} in {args.log}")
        return 1
    if re.search(pattern, output):
        print(f"matches {args.bug}")
        return 0
    print(f"does not match {args.bug}: no line like /{pattern}/")
    return 1
