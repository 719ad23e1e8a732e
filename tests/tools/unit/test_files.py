# SPDX-License-Identifier: BSD-3-Clause
"""Every command's outputs, on what their path holds: written whole, a
user's file kept, a link never followed, a device written in place; records
appended at once all kept; JSON objects that name a key twice refused."""
import copy
import json
import os
import stat
import subprocess
import sys
import threading

import pytest

from conftest import SOURCE, TEMPLATE
from largesum_tools.common import ToolError, UserError
from largesum_tools.files import Outputs, loads, write_whole
from largesum_tools.records import parse_records

TOOL = [sys.executable, os.path.join(SOURCE, "tools", "largesum-tools")]
OLD = b"a user's earlier file\n"


def tool(*args, **options):
    options.setdefault("capture_output", True)
    return subprocess.run([*TOOL, *args], timeout=300, **options)


def runs_file(path, host="vm", runs=6, base=0.03):
    with open(path, "w") as f:
        for k in range(runs):
            r = copy.deepcopy(TEMPLATE)
            r["machine"]["host"], r["seconds"] = host, base * (1 + 0.01 * k)
            f.write(json.dumps(r) + "\n")
    return path


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A simulated survey, two builds' records and a sweep, made once."""
    folder = tmp_path_factory.mktemp("inputs")
    survey = str(folder / "fleet.json")
    done = tool("survey", "simulate", "--nodes", "4", "--trials", "1", "--survey-out", survey)
    assert done.returncode == 0, done.stderr
    return {"survey": survey, "a": runs_file(str(folder / "a.json")),
            "b": runs_file(str(folder / "b.json"), base=0.031),
            "sweep": os.path.join(SOURCE, "tests", "data", "bench_sample.json")}


# Each command that writes, as (arguments for an output at `out`, the path of
# the output that the table's kind is put at).
def analyze_json(i, out):
    return ["survey", "analyze", i["survey"], "--json", out], out


def analyze_chart(i, out):
    return ["survey", "analyze", i["survey"], "--chart", out], out


def simulate_out(i, out):
    return ["survey", "simulate", "--nodes", "4", "--trials", "1", "--survey-out", out], out


def plot_out(i, out):
    os.makedirs(out + ".d", exist_ok=True)
    return ["plot", i["sweep"], "--out", out + ".d"], os.path.join(out + ".d", "kernels.png")


def compare_out(i, out):
    os.makedirs(out + ".d", exist_ok=True)
    return ["compare", "--out", out + ".d", i["a"], i["b"]], os.path.join(out + ".d", "compare.md")


COMMANDS = {"analyze --json": analyze_json, "analyze --chart": analyze_chart,
            "simulate --survey-out": simulate_out, "plot --out": plot_out, "compare --out": compare_out}


class Reader:
    """A FIFO's reader, in a thread: all it is sent, in `got`."""

    def __init__(self, path):
        self.path, self.got = path, []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        with open(self.path, "rb") as f:
            self.got.append(f.read())

    def join(self):
        """Once the writer is done: a writer that never came is stood in for
        by an empty one, so that the reader ends."""
        try:
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass  # the reader is gone already
        self.thread.join(30)
        return self.got


def reader(path, kind):
    return Reader(path) if kind == "FIFO" else None


def make(kind, path):
    """`path` made as `kind`; what to check after, as a function."""
    folder = os.path.dirname(path)
    elsewhere = os.path.join(folder, "elsewhere")
    if kind in ("regular", "regular --force"):
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o600)
    elif kind == "char device":
        if os.geteuid() != 0:
            pytest.skip("mknod of a character device needs root")
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # /dev/null's numbers
    elif kind == "FIFO":
        os.mkfifo(path)
    elif kind == "live link":
        with open(elsewhere, "wb") as f:
            f.write(OLD)
        os.symlink(elsewhere, path)
    elif kind == "dangling link":
        os.symlink(elsewhere, path)
    elif kind == "folder":
        os.mkdir(path)


# kind | status | what the path holds after. A regular file is replaced by
# a new one only with --force; a device or FIFO is never replaced; a link is
# neither followed (elsewhere untouched) nor replaced.
KINDS = [("missing", 0, "new"), ("regular", 2, "old"), ("regular --force", 0, "new"),
         ("char device", 0, "char"), ("FIFO", 0, "fifo"), ("live link", 2, "link"),
         ("dangling link", 2, "link"), ("folder", 2, "folder")]


def check_after(path, status, holds, done_status, stderr, got):
    folder = os.path.dirname(path)
    assert done_status == status, stderr
    if status:
        # One line naming the user's path, never a temporary's.
        assert len(stderr.strip().splitlines()) == 1 and path in stderr, stderr
        assert "/." + os.path.basename(path) + "." not in stderr, stderr
    info = os.lstat(path) if os.path.lexists(path) else None
    if holds == "new":
        with open(path, "rb") as f:
            assert f.read() not in (b"", OLD)
        mask = os.umask(0)
        os.umask(mask)
        assert stat.S_ISREG(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o666 & ~mask
    elif holds == "old":
        with open(path, "rb") as f:
            assert f.read() == OLD
    elif holds == "char":
        assert stat.S_ISCHR(info.st_mode)
    elif holds == "fifo":
        assert stat.S_ISFIFO(info.st_mode) and got and got[0]
    elif holds == "link":
        assert stat.S_ISLNK(info.st_mode)
        elsewhere = os.path.join(folder, "elsewhere")
        assert not os.path.exists(elsewhere) or open(elsewhere, "rb").read() == OLD
    elif holds == "folder":
        assert stat.S_ISDIR(info.st_mode) and not os.listdir(path)
    # No temporary is left beside it.
    assert not [n for n in os.listdir(folder) if n.startswith("." + os.path.basename(path) + ".")]


@pytest.mark.parametrize("kind,status,holds", KINDS, ids=[k[0] for k in KINDS])
def test_writer(tmp_path, kind, status, holds):
    path = str(tmp_path / "out.json")
    make(kind, path)
    fifo = reader(path, kind)
    try:
        write_whole(path, '{"new": 1}\n', force=kind == "regular --force")
        done, said = 0, ""
    except ToolError as error:
        done, said = error.status, str(error)
    got = fifo.join() if fifo else []
    check_after(path, status, holds, done, said, got)


@pytest.mark.parametrize("kind,status,holds", KINDS, ids=[k[0] for k in KINDS])
@pytest.mark.parametrize("command", COMMANDS)
def test_commands_write_alike(tmp_path, inputs, command, kind, status, holds):
    # Catches a command that writes past the shared writer: one that
    # replaces a user's file without --force, follows a link or renames a
    # file over a device.
    args, path = COMMANDS[command](inputs, str(tmp_path / "out"))
    make(kind, path)
    fifo = reader(path, kind)
    done = tool(*args, *(["--force"] if kind == "regular --force" else []), text=True)
    got = fifo.join() if fifo else []
    # The analysis ends 3 or 4 on a fleet with a slow node: its verdict, not the write's.
    seen = 0 if command.startswith("analyze") and done.returncode in (3, 4) else done.returncode
    check_after(path, status, holds, seen, done.stderr, got)
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("command", ["analyze --json", "simulate --survey-out", "records append"])
def test_standard_output_by_name(tmp_path, inputs, command):
    # /dev/stdout is a link the system makes to what the caller opened: named
    # on purpose, it is written through the descriptor, as the C++ programs do.
    args = ["records", "append", "/dev/stdout"] if command == "records append" else \
        COMMANDS[command](inputs, "/dev/stdout")[0]
    done = tool(*args, input=json.dumps(TEMPLATE), text=True)
    assert done.returncode in (0, 3, 4) and done.stderr.count("\n") <= 1, done.stderr
    assert '"format": "largesum-' in done.stdout or '"schema": "largesum-record' in done.stdout


def test_a_set_is_written_together_or_not_at_all(tmp_path):
    # Catches a set whose first file is in place when a later one is refused.
    first, second = str(tmp_path / "a.md"), str(tmp_path / "b.json")
    os.symlink("nowhere", second)
    with pytest.raises(UserError, match="a link"):
        with Outputs(force=True) as out:
            out.text(first, "new\n")
            out.text(second, "new\n")
    assert sorted(os.listdir(tmp_path)) == ["b.json"]
    # A file that came at a path after it was checked is kept, and the
    # set's new files go again.
    os.unlink(second)
    with pytest.raises(UserError, match="exists"):
        with Outputs(force=False) as out:
            out.text(first, "new\n")
            out.text(second, "new\n")
            with open(second, "w") as f:
                f.write("theirs\n")
    assert sorted(os.listdir(tmp_path)) == ["b.json"] and open(second).read() == "theirs\n"


def test_twenty_appends_at_once_keep_twenty_records(tmp_path):
    # Read, rewrite and rename without a lock kept 6 of 20.
    path = str(tmp_path / "app.json")
    record = json.dumps(TEMPLATE)
    processes = [subprocess.Popen([*TOOL, "records", "append", path, "--round", str(k)],
                                  stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                 for k in range(1, 21)]
    for p in processes:
        p.stdin.write(record.encode())
        p.stdin.close()
    assert [p.wait(120) for p in processes] == [0] * 20
    with open(path) as f:
        rounds = sorted(json.loads(line)["round"] for line in f)
    assert rounds == list(range(1, 21))
    assert os.listdir(tmp_path) == ["app.json"]


# kind | status | what records append leaves: a regular file gains the line
# (no --force: appending is what it is for); a link or folder is refused.
APPENDS = [("missing", 0, 1), ("regular", 0, 2), ("char device", 0, None), ("FIFO", 0, None),
           ("live link", 2, None), ("dangling link", 2, None), ("folder", 2, None)]


@pytest.mark.parametrize("kind,status,lines", APPENDS, ids=[k[0] for k in APPENDS])
def test_records_append_on_each_kind(tmp_path, kind, status, lines):
    path = str(tmp_path / "app.json")
    make(kind, path)
    fifo = reader(path, kind)
    done = tool("records", "append", path, input=json.dumps(TEMPLATE), text=True)
    got = fifo.join() if fifo else []
    assert done.returncode == status and "Traceback" not in done.stderr, done.stderr
    if status:
        assert len(done.stderr.strip().splitlines()) == 1 and path in done.stderr
    if lines:
        with open(path, "rb") as f:
            text = f.read()
        assert text.count(b"\n") == lines and text.startswith(OLD if kind == "regular" else b"{")
    if kind == "FIFO":
        assert json.loads(got[0])["seconds"] == TEMPLATE["seconds"]
    if kind in ("live link", "dangling link"):
        assert os.path.islink(path)


@pytest.mark.parametrize("read", [loads, parse_records], ids=["files.loads", "parse_records"])
def test_a_key_twice_in_one_object_is_refused(read):
    # json keeps the last of two without a word: a node twice in one survey.
    with pytest.raises(ValueError, match="'sim1' twice"):
        read('{"nodes": {"sim1": {"runs": 1}, "sim1": {"runs": 2}}}')
    assert read('{"a": {"k": 1}, "b": {"k": 2}}') in ({"a": {"k": 1}, "b": {"k": 2}},
                                                      [{"a": {"k": 1}, "b": {"k": 2}}])


def test_a_survey_naming_a_node_twice_is_refused(tmp_path, inputs):
    with open(inputs["survey"]) as f:
        text = f.read()
    with open(tmp_path / "twice.json", "w") as f:
        f.write(text.replace('"sim00001"', '"sim00000"', 1))
    done = tool("survey", "analyze", str(tmp_path / "twice.json"), text=True)
    assert done.returncode == 2 and "'sim00000' twice" in done.stderr, done.stderr
    assert len(done.stderr.strip().splitlines()) == 1
