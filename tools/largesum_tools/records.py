# SPDX-License-Identifier: BSD-3-Clause
"""largesum's records (docs/records.md): the format's name and major
version, files that hold one record or many one after another (as
`largesum --json >> FILE` leaves them), the members every command reads,
and the label that names a record's CPU."""
import json
import math
import sys
from typing import Any, Dict, List, Mapping, Optional

from .common import UserError
from .files import no_constant, read_text, unique_keys

FORMAT = "largesum-record"
MAJOR = 1


class RecordError(UserError):
    """A record or file that a reader cannot use; its text is one line."""


def check_format(record: Any) -> None:
    """Refuses anything but a record of a major version this reader knows."""
    if not isinstance(record, dict):
        raise RecordError("not a JSON object")
    schema = record.get("schema")
    if not isinstance(schema, str) or not schema.startswith(FORMAT + "/"):
        raise RecordError(f"not a largesum record (no \"schema\": \"{FORMAT}/{MAJOR}\")")
    major = schema[len(FORMAT) + 1:].split(".")[0]
    if major != str(MAJOR):
        raise RecordError(f"record format {schema!r}; this tool reads {FORMAT}/{MAJOR}")


def parse_records(text: str) -> List[Any]:
    """The JSON values in `text`, one after another with white space between;
    an object that names a key twice is refused, as files.loads does."""
    decoder = json.JSONDecoder(parse_constant=no_constant, object_pairs_hook=unique_keys)
    values: List[Any] = []
    at = 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return values
        value, at = decoder.raw_decode(text, at)
        values.append(value)


def read_records(path: str) -> List[Dict[str, Any]]:
    """Every record in the file at `path`, each checked for its format."""
    text = read_text(path)
    try:
        found = parse_records(text)
    except (ValueError, RecursionError) as error:  # JSONDecodeError is a ValueError
        raise RecordError(f"{path}: not JSON: {str(error) or 'nested too deep'}")
    if not found:
        raise RecordError(f"{path}: no record")
    for k, record in enumerate(found, 1):
        try:
            check_format(record)
        except RecordError as error:
            raise RecordError(f"{path}: record {k}: {error}")
    return found


def member(record: Any, *path: str) -> Any:
    """The member at `path` (machine, cpu, model), or None where a step is
    missing or not an object."""
    for key in path:
        record = record.get(key) if isinstance(record, dict) else None
    return record


def finite(value: Any) -> bool:
    """A JSON number that a double holds: not NaN, not infinite, and no
    integer too large to convert."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    try:
        return math.isfinite(float(value))
    except OverflowError:
        return False


def positive_normal(value: Any) -> bool:
    """A time or rate that ratios and logarithms can take: finite, positive
    and at least the smallest normal double (a subnormal one's reciprocal
    overflows)."""
    return finite(value) and float(value) >= sys.float_info.min


def short(value: Any) -> str:
    """A value for a one-line message: a huge number by its size alone."""
    if isinstance(value, int) and not isinstance(value, bool) and value.bit_length() > 128:
        return f"a {value.bit_length()}-bit integer"  # repr() refuses past 4300 digits
    try:
        text = repr(value)
    except ValueError:
        return "a value holding an integer too long to print"
    return text if len(text) <= 40 else f"{text[:20]}... ({len(text)} characters)"


IDENTITY = ("vendor", "family", "model", "stepping")


def cpu_label(brand: Optional[str], identity: Optional[Mapping[str, Any]]) -> str:
    """A CPU as every command names it: its brand string, and where known the
    vendor, family, model and stepping that tell designs apart when the brand
    string does not (a hypervisor's generic name)."""
    text = brand or "CPU not known"
    if isinstance(identity, Mapping) and all(
            isinstance(identity.get(k), (str, int)) and not isinstance(identity.get(k), bool)
            for k in IDENTITY):
        text += " ({} {}/{}/{})".format(*(str(identity[k])[:24] for k in IDENTITY))
    return text


def record_cpu(record: Any) -> str:
    """The label of the CPU a record ran on."""
    brand = member(record, "machine", "cpu_model")
    return cpu_label(brand if isinstance(brand, str) else None, member(record, "machine", "cpu"))
