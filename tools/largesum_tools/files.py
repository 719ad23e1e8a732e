# SPDX-License-Identifier: BSD-3-Clause
"""Safe input and output for every command: files read once and bounded,
outputs written whole or not at all, a user's earlier file kept.

Every output of every command goes through Outputs: a regular file is
written whole to a temporary in its folder and renamed over its path (the
mode a new file gets from the umask); a character device or a FIFO is
written in place, and so are /dev/stdout and /dev/stderr (through the
descriptor); any other link, live or dangling, is refused, never followed nor
replaced; an existing file is kept unless the command's --force. A set of
outputs (compare's three) is renamed in together, or none of it; a failure
or an interrupt removes every temporary. Errors name the user's path."""
import fcntl
import json
import os
import signal
import stat
import sys
import tempfile
from contextlib import contextmanager
from typing import Any, BinaryIO, Callable, Dict, Iterator, List, Tuple

from .common import ENDING, UserError, WriteError, why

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


def unique_keys(pairs: List[Tuple[str, Any]]) -> Dict[str, Any]:
    """A JSON object's members, refusing a key given twice: json would keep
    the last without a word (a node twice in one survey's "nodes")."""
    found: Dict[str, Any] = {}
    for key, value in pairs:
        if key in found:
            raise ValueError(f"the key {key[:40]!r} twice in one object")
        found[key] = value
    return found


def loads(text: str, last_wins: bool = False) -> Any:
    """One JSON document; NaN and Infinity, which JSON lacks, refused, and
    an object that names a key twice, unless `last_wins` (a format whose
    writer repeats a key on purpose)."""
    return json.loads(text, parse_constant=no_constant,
                      object_pairs_hook=dict if last_wins else unique_keys)


def read_json(path: str, what: str = "JSON") -> Any:
    """The JSON document at `path`, or a UserError that says why not."""
    text = read_text(path)
    try:
        return loads(text)
    except (ValueError, RecursionError) as error:  # JSONDecodeError is a ValueError
        raise UserError(f"{path}: not {what}: {error or 'nested too deep'}")


# What an output's path holds now, and so how it is written: NEW and FILE by
# a temporary renamed over the path, STREAM (a character device, a FIFO) in
# place, as renaming over it would remove a device or a reader's pipe.
NEW, FILE, STREAM = "new", "file", "stream"


# What /dev/stdout and /dev/stderr name: links that the system makes to the
# descriptors the caller opened, named on purpose, unlike a user's link;
# written through the descriptor, as the C++ programs write them.
NAMED = {"/dev/stdout": 1, "/dev/fd/1": 1, "/proc/self/fd/1": 1,
         "/dev/stderr": 2, "/dev/fd/2": 2, "/proc/self/fd/2": 2}


def short_name(path: str) -> str:
    """The start of the file's name for its temporary: a name near the
    system's 255 bytes leaves no room for the temporary's own characters."""
    name = os.path.basename(path)
    while len(os.fsencode(name)) > 200:
        name = name[:-1]
    return name


def target(path: str, force: bool) -> str:
    """What `path` holds, as an output: NEW, FILE or STREAM; or a UserError
    for a link (never followed nor replaced), a folder, a socket or a block
    device, and for an existing file unless `force`."""
    if not path:
        raise UserError("an empty file name")
    if path in NAMED:
        return STREAM
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return NEW
    except OSError as error:
        raise WriteError(f"cannot write {path}: {why(error)}")
    if stat.S_ISLNK(mode):
        raise UserError(f"{path} exists: a link, which is neither followed nor replaced")
    if stat.S_ISDIR(mode):
        raise UserError(f"{path}: a folder, not a regular file")
    if stat.S_ISCHR(mode) or stat.S_ISFIFO(mode):
        return STREAM
    if not stat.S_ISREG(mode):
        raise UserError(f"{path}: not a regular file, a character device or a FIFO")
    if not force:
        raise UserError(f"{path} exists (--force replaces it)")
    return FILE


def keep_existing(path: str, force: bool) -> None:
    """Refuses an output `path` before any work, as writing it would: a
    user's earlier file is not replaced unasked, and a link never."""
    target(path, force)


@contextmanager
def held_signals() -> Iterator[None]:
    """SIGINT, SIGTERM, SIGHUP and the other ending signals wait until the
    block is done: an interrupt never splits a set of outputs, nor leaves a
    temporary."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def new_file_mode() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class Outputs:
    """Output files made as one set: each written whole to a temporary beside
    its path (mkstemp: O_EXCL, O_NOFOLLOW), then all renamed over their paths
    at once, or, on a failure or an interrupt, all removed, the old files
    kept. Use as `with Outputs(force) as out: out.text(path, text); ...`."""

    def __init__(self, force: bool) -> None:
        self.force = force
        self.staged: List[Tuple[str, str, str]] = []  # path, temporary, what the path held
        self.streams: List[Tuple[str, Callable[[BinaryIO], Any]]] = []

    def __enter__(self) -> "Outputs":
        return self

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        if kind is None:
            self.commit()
        else:
            self.discard()

    def add(self, path: str, write: Callable[[BinaryIO], Any]) -> None:
        """Stages the file that `write(f)` makes at `path`."""
        held = target(path, self.force)
        if held == STREAM:
            self.streams.append((path, write))
            return
        folder = os.path.dirname(path) or "."
        with held_signals():
            try:
                fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + short_name(path) + ".")
            except OSError as error:
                raise WriteError(f"cannot write {path}: {why(error)}")
            self.staged.append((path, temporary, held))
        try:
            with os.fdopen(fd, "wb") as f:
                write(f)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(temporary, new_file_mode())
        except OSError as error:
            raise WriteError(f"cannot write {path}: {why(error)}")

    def text(self, path: str, text: str) -> None:
        self.add(path, lambda f: f.write(text.encode("utf-8")))

    def figure(self, path: str, fig: Any) -> None:
        """A Matplotlib figure, laid out, as a PNG file; closed either way."""
        import matplotlib.pyplot as plt  # only the charts' callers have Matplotlib
        from matplotlib.text import Text

        try:
            # Text from the inputs (a host named a$\frac{$b) is shown as it
            # is: read as TeX it failed the layout with a traceback.
            for text in fig.findobj(Text):
                text.set_parse_math(False)
            fig.tight_layout()
            self.add(path, lambda f: fig.savefig(f, dpi=100, format="png"))
        finally:
            plt.close(fig)

    def commit(self) -> None:
        made: List[str] = []
        with held_signals():
            try:
                for path, temporary, held in self.staged:
                    install(path, temporary, held, self.force)
                    if held == NEW:
                        made.append(path)
            except BaseException:
                # The set or none of it: files this set made new go again.
                for path in made:
                    remove(path)
                self.discard()
                raise
            self.staged = []
        for path, write in self.streams:
            write_in_place(path, write)

    def discard(self) -> None:
        with held_signals():
            for _, temporary, _ in self.staged:
                remove(temporary)
            self.staged = []


def remove(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def install(path: str, temporary: str, held: str, force: bool) -> None:
    """Renames `temporary` over `path`; where `path` was new and is not to be
    replaced, by a hard link, which fails when a file came there meanwhile."""
    try:
        if held == NEW and not force:
            try:
                os.link(temporary, path)
            except FileExistsError:
                raise UserError(f"{path} exists (--force replaces it)")
            except OSError:  # a file system without hard links
                target(path, force)
                os.replace(temporary, path)
            else:
                os.unlink(temporary)
        else:
            os.replace(temporary, path)
    except OSError as error:
        raise WriteError(f"cannot write {path}: {why(error)}")


def write_in_place(path: str, write: Callable[[BinaryIO], Any]) -> None:
    """Writes to a character device or a FIFO as it is (a FIFO: once a
    reader has opened it), or to the descriptor that /dev/stdout or
    /dev/stderr names, after what the command printed there."""
    try:
        if path in NAMED:
            for stream in (sys.stdout, sys.stderr):
                if stream is not None:
                    stream.flush()
            fd = os.dup(NAMED[path])
        else:
            fd = os.open(path, os.O_WRONLY | os.O_NOFOLLOW | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise WriteError(f"cannot write {path}: {why(error)}")
    try:
        with os.fdopen(fd, "wb") as f:
            mode = os.fstat(f.fileno()).st_mode
            if path not in NAMED and not (stat.S_ISCHR(mode) or stat.S_ISFIFO(mode)):
                raise UserError(f"{path}: changed while it was written")
            write(f)
    except BrokenPipeError:
        if NAMED.get(path) != 1:
            raise WriteError(f"cannot write {path}: the reader left")
        raise  # a reader of standard output that left early took what it wanted
    except OSError as error:
        raise WriteError(f"cannot write {path}: {why(error)}")


def write_whole(path: str, text: str, force: bool = False) -> None:
    """`text` as the file at `path`, whole or not at all."""
    with Outputs(force) as out:
        out.text(path, text)


def save_figure(fig: Any, path: str, force: bool = False) -> None:
    """A Matplotlib figure, laid out, as a PNG file at `path`, whole or not
    at all; the figure is closed either way."""
    with Outputs(force) as out:
        out.figure(path, fig)


@contextmanager
def locked(path: str) -> Iterator[None]:
    """An exclusive flock on the regular file at `path` (made empty where it
    is missing), for a read, change and rename: once locked, the file must
    still be the one at `path`, as an earlier holder may have renamed a new
    one over it."""
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o666)
        except OSError as error:
            raise WriteError(f"cannot write {path}: {why(error)}")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            if same_file(fd, path):
                yield
                return
        finally:
            os.close(fd)


def same_file(fd: int, path: str) -> bool:
    try:
        now = os.lstat(path)
    except FileNotFoundError:
        return False
    held = os.fstat(fd)
    return (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino)
