# SPDX-License-Identifier: BSD-3-Clause
"""What every command shares: its errors and the exit statuses they end
with, its messages, the optional libraries, and how its main is run."""
import importlib
import os
import sys
from types import ModuleType
from typing import Callable, List

# The exit statuses of every command: 0 done (and all well), 1 an output
# that cannot be written or a library that is missing, 2 bad input; the
# survey adds 3 (nodes flagged) and 4 (nothing may be drained).
OK, WRITE_FAILED, BAD_INPUT, FLAGGED, WITHHELD = 0, 1, 2, 3, 4


class ToolError(Exception):
    """A failure said in one line, ending the command with `status`."""

    status = BAD_INPUT


class UserError(ToolError):
    """A file or an argument the command cannot use: status 2."""


class WriteError(ToolError):
    """An output the command cannot write: status 1."""

    status = WRITE_FAILED


class MissingLibrary(ToolError):
    """A Python library that this part of a command needs: status 1."""

    status = WRITE_FAILED


def library(name: str, package: str) -> ModuleType:
    """The module `name`, imported where a part of a command first needs it,
    so that the rest runs without it; or which Debian package holds it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        raise MissingLibrary(f"this needs the Python module {name} (Debian: {package})")


def say(prog: str, message: object) -> None:
    print(f"{prog}: {message}", file=sys.stderr)


def run_main(prog: str, main: Callable[[List[str]], int], argv: List[str]) -> int:
    """A command's main(argv), ended as the C++ programs end: a ToolError is
    one line and its status, never a traceback; what it prints must reach
    standard output. Closed (>&-) it is refused before anything is done
    (Python would drop every line unseen); a write that fails (a full disk)
    stops the command where it is, with one line and status 1, not a later
    step such as a drain whose report is lost."""
    if sys.stdout is None:
        say(prog, "cannot write to standard output: it is closed")
        return WRITE_FAILED
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except ToolError as error:
        say(prog, error)
        return error.status
    except OSError as error:
        say(prog, f"cannot write to {error.filename or 'standard output'}: {why(error)}")
        # Python's own flush at exit would fail again, with a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return WRITE_FAILED


def why(error: OSError) -> str:
    """An OSError's reason, without Python's [Errno N] prefix."""
    return str(error.strerror or error)

