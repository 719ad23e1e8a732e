#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Reading largesum's records (docs/records.md): the format's name and major
version, and files that hold one record or many, one after another (as
`largesum --json >> FILE` leaves them).

As a script, it adds one record from standard input to a file, for
tools/compare.sh:

    largesum --json | /usr/bin/python3 tools/records.py append FILE [--emulator CMD]

The record must be a run of the console program with a sum and seconds; it
is written as one line, with the emulator it ran under (empty when native).
A record that is not is refused with one line and status 2.
"""
import argparse
import json
import math
import sys

FORMAT = "largesum-record"
MAJOR = 1


class RecordError(ValueError):
    """A record or file that a reader cannot use; its text is one line."""


def no_constant(name):
    raise ValueError("{} is not a number".format(name))


def check_format(record):
    """Refuses anything but a record of a major version this reader knows."""
    if not isinstance(record, dict):
        raise RecordError("not a JSON object")
    schema = record.get("schema")
    if not isinstance(schema, str) or not schema.startswith(FORMAT + "/"):
        raise RecordError("not a largesum record (no \"schema\": \"{}/{}\")".format(FORMAT, MAJOR))
    major = schema[len(FORMAT) + 1:].split(".")[0]
    if major != str(MAJOR):
        raise RecordError("record format {!r}; this tool reads {}/{}".format(schema, FORMAT, MAJOR))


def parse_records(text):
    """The JSON values in `text`, one after another with white space between."""
    decoder = json.JSONDecoder(parse_constant=no_constant)
    values, at = [], 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return values
        value, at = decoder.raw_decode(text, at)
        values.append(value)


def read_records(path):
    """Every record in the file at `path`, each checked for its format."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise RecordError("{}: {}".format(path, error.strerror or error))
    except UnicodeDecodeError as error:
        raise RecordError("{}: not UTF-8 text ({})".format(path, error.reason))
    try:
        records = parse_records(text)
    except (ValueError, RecursionError) as error:  # JSONDecodeError is a ValueError
        raise RecordError("{}: not JSON: {}".format(path, str(error) or "nested too deep"))
    if not records:
        raise RecordError("{}: no record".format(path))
    for k, record in enumerate(records, 1):
        try:
            check_format(record)
        except RecordError as error:
            raise RecordError("{}: record {}: {}".format(path, k, error))
    return records


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def append(argv):
    parser = argparse.ArgumentParser(prog="records.py append")
    parser.add_argument("file")
    parser.add_argument("--emulator", default="")
    args = parser.parse_args(argv)
    try:
        records = parse_records(sys.stdin.read())
        if len(records) != 1:
            raise RecordError("{} records on standard input, want one".format(len(records)))
        record = records[0]
        check_format(record)
        if not finite(record.get("sum")) or not finite(record.get("seconds")) or record["seconds"] <= 0:
            raise RecordError("a record without a sum and a positive number of seconds")
    except (ValueError, RecursionError) as error:
        print("records.py: {}".format(str(error) or "nested too deep"), file=sys.stderr)
        return 2
    record["emulator"] = args.emulator
    try:
        with open(args.file, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, allow_nan=False) + "\n")
    except OSError as error:
        print("records.py: cannot write {}: {}".format(args.file, error.strerror or error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] != ["append"]:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(append(sys.argv[2:]))
