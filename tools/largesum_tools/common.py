# SPDX-License-Identifier: BSD-3-Clause
"""What every command shares: its errors and the exit statuses they end
with, its messages, the optional libraries, and how its main is run."""
import argparse
import importlib
import os
import signal
import sys
import threading
from types import ModuleType
from typing import Any, Callable, List, NoReturn

# The exit statuses of every command: 0 done (and all well), 1 an output
# that cannot be written or a library that is missing, 2 bad input; the
# survey adds 3 (nodes flagged) and 4 (nothing may be drained); an interrupt
# ends with 128 + the signal (130 for SIGINT, 143 for SIGTERM).
OK, WRITE_FAILED, BAD_INPUT, FLAGGED, WITHHELD = 0, 1, 2, 3, 4
# The signals that end a command as an interrupt does: SIGINT, and those
# whose default ends the process without a word (SIGTERM from a scheduler,
# SIGHUP, SIGQUIT, SIGUSR1 ...), so that no output's temporary is left.
ENDING = tuple(getattr(signal, name) for name in (
    "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGXCPU",
    "SIGXFSZ") if hasattr(signal, name))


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


class ArgumentParser(argparse.ArgumentParser):
    """Every command's parser: a bad argument is one line and status 2, as
    the C++ programs have it, not argparse's usage block above it; --help
    says the usage."""

    def error(self, message: str) -> NoReturn:
        say(self.prog, f"{message} (see --help)")
        sys.exit(BAD_INPUT)

    def parse_known_args(self, args: Any = None, namespace: Any = None) -> Any:
        # An option's empty value ("--json=" or "--json ''") names nothing;
        # taken, it silently wrote no report, or took the next word.
        parsed, rest = super().parse_known_args(args, namespace)
        for action in self._actions:
            # An option whose default is empty ("no emulator") takes one.
            if action.option_strings and action.nargs is None and action.default != "" and \
                    getattr(parsed, action.dest, None) == "":
                self.error(f"{action.option_strings[-1]} has an empty value")
        return parsed, rest


def library(name: str, package: str) -> ModuleType:
    """The module `name`, imported where a part of a command first needs it,
    so that the rest runs without it; or which Debian package holds it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        raise MissingLibrary(f"this needs the Python module {name} (Debian: {package})")


def say(prog: str, message: object) -> None:
    """One line on standard error; a standard error that is closed or full
    leaves only the status to tell."""
    try:
        if sys.stderr is not None:
            print(f"{prog}: {message}", file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


class Interrupted(KeyboardInterrupt):
    """Another of ENDING's signals while a command runs: raised where the
    command is, as SIGINT's KeyboardInterrupt is, so that its cleanup runs."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def interrupted(signum: int, frame: Any) -> None:
    raise Interrupted(signum)


def run_main(prog: str, main: Callable[[List[str]], int], argv: List[str]) -> int:
    """A command's main(argv), ended as the C++ programs end: a ToolError is
    one line and its status, never a traceback; what it prints must reach
    standard output. Closed (>&-) it is refused before anything is done
    (Python would drop every line unseen); a write that fails (a full disk)
    stops the command where it is, with one line and status 1, not a later
    step such as a drain whose report is lost. A reader that leaves early
    (| head) took what it wanted: status 0, no word. An interrupt is one
    line, "interrupted", and 128 + the signal: 130 for SIGINT, 143 for
    SIGTERM, 129 for SIGHUP."""
    if sys.stdout is None:
        say(prog, "cannot write to standard output: it is closed")
        return WRITE_FAILED
    # JSON may hold a lone surrogate ("\\ud800"), which no encoding writes.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    main_thread = threading.current_thread() is threading.main_thread()
    kept = {s: signal.signal(s, interrupted) for s in ENDING
            if s != signal.SIGINT and signal.getsignal(s) is not signal.SIG_IGN} \
        if main_thread else {}
    try:
        return ended(prog, main, argv)
    finally:
        for signum, handler in kept.items():
            signal.signal(signum, handler)


def ended(prog: str, main: Callable[[List[str]], int], argv: List[str]) -> int:
    """main(argv)'s status, or that of how it ended."""
    try:
        status = finished(main, argv)
        sys.stdout.flush()
        return status
    except ToolError as error:
        say(prog, error)
        return error.status
    except KeyboardInterrupt as error:
        say(prog, "interrupted")
        return 128 + getattr(error, "signum", signal.SIGINT)
    except BrokenPipeError:
        quiet_stdout()
        return OK
    except OSError as error:
        say(prog, f"cannot write to {error.filename or 'standard output'}: {why(error)}")
        quiet_stdout()
        return WRITE_FAILED


def finished(main: Callable[[List[str]], int], argv: List[str]) -> int:
    """main(argv)'s status, argparse's exit (--help, a bad argument) among them."""
    try:
        return main(argv)
    except SystemExit as done:
        return done.code if isinstance(done.code, int) else (OK if done.code is None else BAD_INPUT)


def quiet_stdout() -> None:
    """Standard output to /dev/null: Python's own flush at exit would fail
    again, with a traceback."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError):
        pass


def why(error: OSError) -> str:
    """An OSError's reason, without Python's [Errno N] prefix."""
    return str(error.strerror or error)

