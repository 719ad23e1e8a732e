#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The front ends' whole-file outputs (largesum_screen --prom, largesum_mpi
--output, largesum_bench --benchmark_out) over every kind of target: what is
left there and the exit status; an interrupt while the file is written; and
an empty --name= value, which every program refuses.

usage: output_file_test.py [--screen P] [--mpi P] [--bench P] [--program P]
                           [--info P] [--offload P]
"""
import argparse
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from support import fail, finish  # noqa: E402

ARGS = None
CPU = str(min(os.sched_getaffinity(0)))
# A umask of its own, so that a temporary's 0600 left on the file shows.
UMASK = 0o027


def writers():
    """Each output: a quick run, a run long enough to interrupt, and what a
    whole file of it holds."""
    found = {}
    if ARGS.screen:
        found["largesum_screen --prom"] = (
            lambda t: [ARGS.screen, "--cpus", CPU, "--seconds", "0.05", "--prom", t],
            lambda t: [ARGS.screen, "--cpus", CPU, "--seconds", "120", "--prom", t],
            "largesum_screen_sound{")
    if ARGS.mpi:
        found["largesum_mpi --output"] = (
            lambda t: [ARGS.mpi, "--terms", "1000", "--output", t],
            lambda t: [ARGS.mpi, "--terms", "9000000000000", "--output", t],
            "Result: ")
    if ARGS.bench:
        rows = "--benchmark_filter=empty_region/threads:1/"
        found["largesum_bench --benchmark_out"] = (
            lambda t: [ARGS.bench, rows, "--benchmark_min_time=0.01", "--benchmark_out=" + t],
            lambda t: [ARGS.bench, rows, "--benchmark_min_time=600", "--benchmark_out=" + t],
            '"benchmarks": [')
    return found


class Fifo:
    """A FIFO at `path` with a reader that keeps what it read."""

    def __init__(self, path):
        os.mkfifo(path)
        self.path, self.text = path, b""
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        try:
            with open(self.path, "rb") as f:
                self.text = f.read()
        except OSError:  # replaced by a file: the check says so
            pass

    def done(self):
        if self.thread.is_alive():  # the program never opened it: end the reader
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        self.thread.join(10)
        return self.text.decode(errors="replace")


def make(kind, folder, path):
    """The target of `kind` at `path`; what the check needs of it after."""
    if kind in ("regular", "live link"):
        with open(os.path.join(folder, "file"), "w") as f:
            f.write("old\n")
        if kind == "live link":
            os.symlink("file", path)
        else:
            os.rename(os.path.join(folder, "file"), path)
    elif kind == "dangling link":
        os.symlink("nowhere", path)
    elif kind == "folder":
        os.mkdir(path)
    elif kind in ("null device", "full device"):
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3 if kind == "null device" else 7))
    elif kind == "fifo":
        return Fifo(path)
    return None


# kind | status | what the target must be after (a whole new file, the node
# as it was, the link and what it named untouched)
KINDS = [
    ("missing", 0, "new file"), ("regular", 0, "new file"), ("null device", 0, "device"),
    ("full device", 1, "device"), ("fifo", 0, "fifo"), ("live link", 2, "link to old"),
    ("dangling link", 2, "dangling"), ("folder", 2, "folder"), ("missing folder", 1, "absent"),
]


def left_as(want, path, marker, fifo_text):
    """What is wrong with what is left at `path`, or ''."""
    if want == "absent":
        return "" if not os.path.lexists(path) else "a file was made"
    mode = os.lstat(path).st_mode
    link = os.readlink(path) if stat.S_ISLNK(mode) else None
    named = os.path.join(os.path.dirname(path), link or "-")
    if want == "new file":
        text = open(path).read()
        if not stat.S_ISREG(mode) or marker not in text or stat.S_IMODE(mode) != 0o666 & ~UMASK:
            return f"not a whole new file of mode {0o666 & ~UMASK:o}: {stat.filemode(mode)} {text[:120]!r}"
    elif want == "device" and not stat.S_ISCHR(mode):
        return f"the device was replaced: {stat.filemode(mode)}"
    elif want == "fifo" and (not stat.S_ISFIFO(mode) or marker not in fifo_text):
        return f"the FIFO was replaced or its reader got {fifo_text[:120]!r}: {stat.filemode(mode)}"
    elif want == "link to old" and (link != "file" or open(named).read() != "old\n"):
        return f"the link or the file it names was changed: {stat.filemode(mode)}"
    elif want == "dangling" and (link != "nowhere" or os.path.lexists(named)):
        return f"the dangling link was replaced or followed: {stat.filemode(mode)}"
    elif want == "folder" and (not stat.S_ISDIR(mode) or os.listdir(path)):
        return "the folder was changed"
    return ""


def check_kind(name, quick, marker, kind, status, want):
    """One output onto one kind of target. Catches a rename over a device, a
    FIFO or a link, a link followed, a temporary left behind or a 0600 file."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out")
        if kind == "missing folder":  # the error names the user's path, not a temporary's
            path = os.path.join(folder, "no", "out")
        try:
            fifo = make(kind, folder, path)
        except PermissionError:
            print(f"skipped: {name} onto a {kind}: mknod needs root (CAP_MKNOD)")
            return
        before = set(os.listdir(folder)) | ({"out"} if kind != "missing folder" else set())
        done = subprocess.run(quick(path), capture_output=True, text=True, timeout=300, cwd=folder)
        fifo_text = fifo.done() if fifo else ""
        label = f"{name} onto a {kind}"
        mine = [line for line in done.stderr.splitlines() if line.startswith(name.split()[0] + ":")]
        if done.returncode != status:
            fail(f"{label}: status {done.returncode}, want {status}: {done.stderr[-300:]!r}")
        elif status != 0 and (len(mine) != 1 or path not in mine[0]):
            fail(f"{label}: want one line naming {path}, got {mine!r}")
        elif status == 2 and done.stdout:
            fail(f"{label}: refused after work began: {done.stdout[:200]!r}")
        if set(os.listdir(folder)) != before:
            fail(f"{label}: the folder holds {sorted(os.listdir(folder))}, want {sorted(before)}")
        if why := left_as(want, path, marker, fifo_text):
            fail(f"{label}: {why}")


def check_stdout(name, quick, marker):
    """Standard output by name, a link the system makes to the caller's
    descriptor (a pipe here). Catches it refused as a user's link. It is named
    /proc/self/fd/1, as /dev/stdout would be: a program that renames over
    the name fails there, where it would replace the machine's /dev/stdout."""
    done = subprocess.run(quick("/proc/self/fd/1"), capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or marker not in done.stdout:
        fail(f"{name} /proc/self/fd/1: status {done.returncode}, {done.stderr[-200:]!r}, stdout {done.stdout[-200:]!r}")


def wait_for_temporary(folder, process):
    """Whether the program's temporary appeared before it ended."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        if set(os.listdir(folder)) - {"out"}:
            return True
        time.sleep(0.02)
    return False


# SIGUSR1 and SIGALRM end a program by default without a word, as SIGTERM
# does: the temporary was left behind by them.
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM)


def check_long_name(name, quick, marker):
    """A file name of 250 bytes, which the system allows. Catches a
    temporary named after all of it, past the system's 255 bytes."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "w" * 245 + ".out")
        done = subprocess.run(quick(path), cwd=folder, capture_output=True, text=True, timeout=300)
        if done.returncode != 0 or not os.path.isfile(path) or marker not in open(path).read() \
                or os.listdir(folder) != [os.path.basename(path)]:
            fail(f"{name} to a 250-byte name: status {done.returncode}, {done.stderr.strip()[:200]}")


def default_signals():
    """In the child: a shell that started the test in the background left
    SIGINT ignored, and an ignored signal stays ignored, by design."""
    for sig in INTERRUPTS:
        signal.signal(sig, signal.SIG_DFL)


def check_interrupt(name, slow, sig):
    """A signal while the temporary exists. Catches the temporary left behind
    and an old file truncated or half replaced; the status must name the
    signal."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out")
        with open(path, "w") as f:
            f.write("old\n")
        process = subprocess.Popen(slow(path), cwd=folder, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=default_signals)
        seen = wait_for_temporary(folder, process)
        process.send_signal(sig)
        status = process.wait(timeout=120)
        label = f"{name} interrupted by {sig.name}"
        if not seen:
            fail(f"{label}: no temporary appeared beside the file before the run ended")
        if status != -sig:
            fail(f"{label}: status {status}, want death by {sig.name}")
        if os.listdir(folder) != ["out"] or open(path).read() != "old\n":
            fail(f"{label}: left {sorted(os.listdir(folder))}, out holds {open(path).read()[:80]!r}")


def check_failed_sweep():
    """A sweep that fails (no row matches) after its temporary was made.
    Catches the old file replaced by a failed run's."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out")
        with open(path, "w") as f:
            f.write("old\n")
        done = subprocess.run([ARGS.bench, "--benchmark_filter=no-such-row", "--benchmark_out=" + path],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 1 or os.listdir(folder) != ["out"] or open(path).read() != "old\n":
            fail(f"a failed sweep: status {done.returncode}, left {os.listdir(folder)}: {open(path).read()[:80]!r}")


def options_of(program):
    """Every --name that the program's --help mentions, Google Benchmark's too."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60).stdout
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9_-]*)", text)))


def check_empty_values(program):
    """--name= followed by another word, for every option. Catches the next
    word taken as the value (--prom= --kernel=order wrote a file named
    --kernel=order) and a run that goes on."""
    name = os.path.basename(program)
    options = options_of(program)
    if len(options) < 2:
        fail(f"{name} --help names no options: {options}")
    # The outputs' names as a word of their own too: "" is no file.
    words = [[o + "=", "--version"] for o in options]
    words += [[o, "", "--version"] for o in options if o in ("--prom", "--output", "--benchmark_out")]
    for args in words:
        option = args[0].rstrip("=")
        with tempfile.TemporaryDirectory() as folder:
            done = subprocess.run([program, *args], capture_output=True, text=True, timeout=60,
                                  cwd=folder)
            lines = done.stderr.splitlines()
            says = f"{option}= has an empty value" if args[0].endswith("=") else f"{option}: empty"
            if done.returncode != 2 or done.stdout or len(lines) != 1 or says not in lines[0] or os.listdir(folder):
                fail(f"{name} {args}: status {done.returncode}, stderr {done.stderr!r}, "
                     f"stdout {done.stdout[:100]!r}, made {os.listdir(folder)}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for program in ("screen", "mpi", "bench", "program", "info", "offload"):
        parser.add_argument("--" + program)
    ARGS = parser.parse_args()
    os.umask(UMASK)
    for name, (quick, slow, marker) in writers().items():
        for kind, status, want in KINDS:
            check_kind(name, quick, marker, kind, status, want)
        check_stdout(name, quick, marker)
        for sig in INTERRUPTS:
            check_interrupt(name, slow, sig)
        check_long_name(name, quick, marker)
    if ARGS.bench:
        check_failed_sweep()
    for program in (ARGS.program, ARGS.info, ARGS.mpi, ARGS.screen, ARGS.bench, ARGS.offload):
        if program:
            check_empty_values(program)
    sys.exit(finish("output files"))


if __name__ == "__main__":
    main()
