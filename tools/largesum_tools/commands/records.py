# SPDX-License-Identifier: BSD-3-Clause
"""Adds one record from standard input to a file, for tools/compare.sh.

    largesum --json | largesum-tools records append FILE [--emulator CMD] [--round K]

The record must be a run of the console program with a sum and seconds; it
is written as one line, with the emulator it ran under (empty when native)
and the round of builds taking turns it belongs to (`round`), by which
compare pairs the builds' runs. A record that is not is refused with one
line and status 2; a file that cannot be written, with status 1. FILE is
written whole (a new file renamed over it) under a lock on it, so that
appends at once to one file take turns and keep every record; a character
device, a FIFO or /dev/stdout takes the line as it is; any other link or a
folder is refused (2).
"""
import argparse
import json
import sys
from typing import Any, Dict, List

from ..common import ArgumentParser, UserError
from ..files import READ_LIMIT, STREAM, locked, read_text, target, write_in_place, write_whole
from ..records import check_format, finite, parse_records, positive_normal

SUMMARY = "add a record from standard input to a file of records"


def parse(argv: List[str]) -> argparse.Namespace:
    parser = ArgumentParser(prog="largesum-tools records", description=__doc__,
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
    """What the regular file at `path` holds already, ending in a new line."""
    kept = read_text(path)
    return kept if not kept or kept.endswith("\n") else kept + "\n"


def append(path: str, line: str) -> None:
    """`line` at the end of the file at `path`. A regular file (or none yet)
    is read and written anew under a lock, so that appends at once take
    turns and none is lost; a character device or a FIFO takes the line in
    place; a link or a folder is refused."""
    if target(path, force=True) == STREAM:
        write_in_place(path, lambda f: f.write(line.encode("utf-8")))
        return
    with locked(path):
        write_whole(path, kept_text(path) + line, force=True)


def main(argv: List[str]) -> int:
    args = parse(argv)
    if args.round is not None and args.round < 1:
        raise UserError("--round takes 1 or more")
    # Bytes, decoded here: the locale's strict decoding would end in a
    # traceback on a byte that is not UTF-8.
    data = sys.stdin.buffer.read(READ_LIMIT + 1)
    if len(data) > READ_LIMIT:
        raise UserError(f"standard input: larger than {READ_LIMIT} bytes")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UserError(f"standard input: not UTF-8 text ({error.reason})")
    record = record_from(text)
    record["emulator"] = args.emulator
    if args.round is not None:
        record["round"] = args.round
    append(args.file, json.dumps(record, allow_nan=False) + "\n")
    return 0
