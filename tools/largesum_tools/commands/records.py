# SPDX-License-Identifier: BSD-3-Clause
"""Adds one record from standard input to a file, for tools/compare.sh.

    largesum --json | largesum-tools records append FILE [--emulator CMD] [--round K]

The record must be a run of the console program with a sum and seconds; it
is written as one line, with the emulator it ran under (empty when native)
and the round of builds taking turns it belongs to (`round`), by which
compare pairs the builds' runs. A record that is not is refused with one
line and status 2; a file that cannot be written, with status 1.
"""
import argparse
import json
import os
import sys
from typing import Any, Dict, List

from ..common import UserError, WriteError, why
from ..files import read_text, write_whole
from ..records import check_format, finite, parse_records, positive_normal

SUMMARY = "add a record from standard input to a file of records"


def parse(argv: List[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="largesum-tools records", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    append = sub.add_parser("append", help="add the record on standard input to FILE")
    append.add_argument("file")
    append.add_argument("--emulator", default="")
    append.add_argument("--round", type=int, metavar="K",
                        help="the round of builds taking turns that the run belongs to")
    return parser.parse_args(argv)


def record_from(text: str) -> Dict[str, Any]:
    """The one record of a run in `text`."""
    try:
        found = parse_records(text)
    except (ValueError, RecursionError) as error:
        raise UserError(str(error) or "nested too deep")
    if len(found) != 1:
        raise UserError(f"{len(found)} records on standard input, want one")
    record = found[0]
    check_format(record)
    if not finite(record.get("sum")) or not positive_normal(record.get("seconds")):
        raise UserError("a record without a sum (a double) and a positive number of seconds "
                        "(a normal double)")
    return record


def kept_text(path: str) -> str:
    """What the file holds already. It is read whole and written anew: only
    a regular file (or none yet) can be; a device would be read without end."""
    if not os.path.lexists(path):
        return ""
    kept = read_text(path)
    if not os.path.isfile(path):
        raise UserError(f"{path}: not a regular file")
    return kept if not kept or kept.endswith("\n") else kept + "\n"


def main(argv: List[str]) -> int:
    args = parse(argv)
    if args.round is not None and args.round < 1:
        raise UserError("--round takes 1 or more")
    record = record_from(sys.stdin.read())
    record["emulator"] = args.emulator
    if args.round is not None:
        record["round"] = args.round
    kept = kept_text(args.file)
    try:
        write_whole(args.file, kept + json.dumps(record, allow_nan=False) + "\n")
    except OSError as error:
        raise WriteError(f"cannot write {args.file}: {why(error)}")
    return 0
