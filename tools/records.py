#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Reading largesum's records (docs/records.md): the format's name and major
version, and files that hold one record or many, one after another (as
`largesum --json >> FILE` leaves them).

As a script, it adds one record from standard input to a file, for
tools/compare.sh:

Usage: largesum --json | /usr/bin/python3 tools/records.py append FILE [--emulator CMD] [--round K]

The record must be a run of the console program with a sum and seconds; it
is written as one line, with the emulator it ran under (empty when native)
and the round of builds taking turns it belongs to (`round`), by which
compare.py pairs the builds' runs.
A record that is not is refused with one line and status 2.
"""
import argparse
import json
import math
import os
import stat
import sys
import tempfile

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


# What a tool reads at most from one file: more than any survey of 10^4
# nodes or collection of records, far less than a device gives.
READ_LIMIT = 1 << 30


def read_text(path, limit=READ_LIMIT):
    """The text of the file at `path`, opened once: a regular file or a pipe
    (a shell's <(...), a FIFO the user made), at most `limit` bytes. A device
    (/dev/zero, /dev/full), a folder, a socket or a larger file is refused
    with a RecordError of one line, before anything is read from it."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise RecordError("{}: cannot read it: {}".format(path, error.strerror or error))
    info = os.fstat(fd)
    if not (stat.S_ISREG(info.st_mode) or stat.S_ISFIFO(info.st_mode)):
        os.close(fd)
        raise RecordError("{}: not a regular file or a pipe".format(path))
    if stat.S_ISREG(info.st_mode) and info.st_size > limit:
        os.close(fd)
        raise RecordError("{}: larger than {} bytes".format(path, limit))
    with os.fdopen(fd, "rb") as f:
        try:
            data = f.read(limit + 1)
        except OSError as error:
            raise RecordError("{}: cannot read it: {}".format(path, error.strerror or error))
    if len(data) > limit:
        raise RecordError("{}: larger than {} bytes".format(path, limit))
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise RecordError("{}: not UTF-8 text ({})".format(path, error.reason))


def read_records(path):
    """Every record in the file at `path`, each checked for its format."""
    text = read_text(path)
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
    """A JSON number that a double holds: not NaN, not infinite, and no
    integer too large to convert."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    try:
        return math.isfinite(float(value))
    except OverflowError:
        return False


def short(value):
    """A value for a one-line message: a huge number by its size alone."""
    if isinstance(value, int) and not isinstance(value, bool) and value.bit_length() > 128:
        return "a {}-bit integer".format(value.bit_length())  # repr() refuses past 4300 digits
    try:
        text = repr(value)
    except ValueError:
        return "a value holding an integer too long to print"
    return text if len(text) <= 40 else "{}... ({} characters)".format(text[:20], len(text))


def positive_normal(value):
    """A time or rate that ratios and logarithms can take: finite, positive
    and at least the smallest normal double (a subnormal one's reciprocal
    overflows)."""
    return finite(value) and float(value) >= sys.float_info.min


def keep_existing(path, force, tool):
    """Refuses (RecordError) an output `path` that exists, unless `force`, and
    one that is a link even so: a user's earlier file is not replaced unasked,
    and a link is neither followed nor replaced."""
    if os.path.islink(path):
        raise RecordError("{} exists: a link, which {} does not replace".format(path, tool))
    if os.path.lexists(path) and not force:
        raise RecordError("{} exists (--force replaces it)".format(path))


def replace_whole(path, write):
    """Makes the file at `path` by `write(temporary)`, a new file in the same
    folder then renamed over `path`: a reader sees the old file or the whole
    new one, never a part, and a failed write leaves the old one. What exists
    at `path` and is no regular file (/dev/null, /dev/stdout, a pipe) is
    written to as it is: renamed over, a device would be gone."""
    if os.path.exists(path) and not os.path.isfile(path) and not os.path.isdir(path):
        write(path)
        return
    folder = os.path.dirname(path) or "."
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    os.close(fd)
    try:
        write(temporary)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_whole(path, text):
    """`text` as the file at `path`, whole or not at all."""
    def write(temporary):
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
    replace_whole(path, write)


def append(argv):
    parser = argparse.ArgumentParser(prog="records.py append")
    parser.add_argument("file")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--round", type=int, metavar="K",
                        help="the round of builds taking turns that the run belongs to")
    args = parser.parse_args(argv)
    if args.round is not None and args.round < 1:
        print("records.py: --round takes 1 or more", file=sys.stderr)
        return 2
    try:
        records = parse_records(sys.stdin.read())
        if len(records) != 1:
            raise RecordError("{} records on standard input, want one".format(len(records)))
        record = records[0]
        check_format(record)
        if not finite(record.get("sum")) or not positive_normal(record.get("seconds")):
            raise RecordError("a record without a sum (a double) and a positive number of seconds "
                              "(a normal double)")
    except (ValueError, RecursionError) as error:
        print("records.py: {}".format(str(error) or "nested too deep"), file=sys.stderr)
        return 2
    record["emulator"] = args.emulator
    if args.round is not None:
        record["round"] = args.round
    # The file is read whole and written anew: only a regular file (or none
    # yet) can be; a device would be read without end.
    kept = ""
    if os.path.lexists(args.file):
        try:
            kept = read_text(args.file)
        except RecordError as error:
            print("records.py: {}".format(error), file=sys.stderr)
            return 2
        if not os.path.isfile(args.file):
            print("records.py: {}: not a regular file".format(args.file), file=sys.stderr)
            return 2
    if kept and not kept.endswith("\n"):
        kept += "\n"
    try:
        write_whole(args.file, kept + json.dumps(record, allow_nan=False) + "\n")
    except OSError as error:
        print("records.py: cannot write {}: {}".format(args.file, error.strerror or error), file=sys.stderr)
        return 1
    return 0


def run_main(prog, main, argv):
    """A tool's main(argv), ended as the C++ programs end: what it prints must
    reach standard output. Closed (>&-) it is refused before anything is
    done (Python would drop every line unseen); a write that fails (a full
    disk) stops the tool where it is, with one line and status 1, not a
    traceback and not a later step such as a drain whose report is lost."""
    if sys.stdout is None:
        print("{}: cannot write to standard output: it is closed".format(prog), file=sys.stderr)
        return 1
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except OSError as error:
        print("{}: cannot write to {}: {}".format(prog, error.filename or "standard output",
                                                  error.strerror or error), file=sys.stderr)
        # Python's own flush at exit would fail again, with a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    if argv[:1] != ["append"]:
        print("records.py: the one command is append (see --help)", file=sys.stderr)
        return 2
    return append(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
