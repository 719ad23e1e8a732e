# SPDX-License-Identifier: BSD-3-Clause
"""Safe input and output for every command: files read once and bounded,
outputs written whole or not at all, a user's earlier file kept."""
import json
import os
import stat
import tempfile
from typing import Any, Callable

from .common import UserError, why

# What a command reads at most from one file: more than any survey of 10^4
# nodes or collection of records, far less than a device gives.
READ_LIMIT = 1 << 30


def no_constant(name: str) -> Any:
    raise ValueError(f"{name} is not a number")


def read_text(path: str, limit: int = READ_LIMIT) -> str:
    """The text of the file at `path`, opened once: a regular file or a pipe
    (a shell's <(...), a FIFO the user made), at most `limit` bytes. A device
    (/dev/zero, /dev/full), a folder, a socket or a larger file is refused
    with a UserError of one line, before anything is read from it."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise UserError(f"{path}: cannot read it: {why(error)}")
    info = os.fstat(fd)
    if not (stat.S_ISREG(info.st_mode) or stat.S_ISFIFO(info.st_mode)):
        os.close(fd)
        raise UserError(f"{path}: not a regular file or a pipe")
    if stat.S_ISREG(info.st_mode) and info.st_size > limit:
        os.close(fd)
        raise UserError(f"{path}: larger than {limit} bytes")
    with os.fdopen(fd, "rb") as f:
        try:
            data = f.read(limit + 1)
        except OSError as error:
            raise UserError(f"{path}: cannot read it: {why(error)}")
    if len(data) > limit:
        raise UserError(f"{path}: larger than {limit} bytes")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UserError(f"{path}: not UTF-8 text ({error.reason})")


def loads(text: str) -> Any:
    """One JSON document; NaN and Infinity, which JSON lacks, refused."""
    return json.loads(text, parse_constant=no_constant)


def read_json(path: str, what: str = "JSON") -> Any:
    """The JSON document at `path`, or a UserError that says why not."""
    text = read_text(path)
    try:
        return loads(text)
    except (ValueError, RecursionError) as error:  # JSONDecodeError is a ValueError
        raise UserError(f"{path}: not {what}: {error or 'nested too deep'}")


def keep_existing(path: str, force: bool, tool: str) -> None:
    """Refuses an output `path` that exists, unless `force`, and one that is
    a link even so: a user's earlier file is not replaced unasked, and a link
    is neither followed nor replaced."""
    if os.path.islink(path):
        raise UserError(f"{path} exists: a link, which {tool} does not replace")
    if os.path.lexists(path) and not force:
        raise UserError(f"{path} exists (--force replaces it)")


def replace_whole(path: str, write: Callable[[str], None]) -> None:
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


def write_whole(path: str, text: str) -> None:
    """`text` as the file at `path`, whole or not at all."""
    def write(temporary: str) -> None:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
    replace_whole(path, write)


def save_figure(fig: Any, path: str) -> None:
    """A Matplotlib figure, laid out, as a PNG file at `path`, whole or not
    at all; the figure is closed either way."""
    import matplotlib.pyplot as plt  # only the charts' callers have Matplotlib

    try:
        fig.tight_layout()
        replace_whole(path, lambda temporary: fig.savefig(temporary, dpi=100, format="png"))
    finally:
        plt.close(fig)
