# SPDX-License-Identifier: BSD-3-Clause
"""How every command ends, as real processes: an interrupt is one line and
128 + the signal, and leaves the old outputs or the whole new set; a reader
that leaves early is no failure; a full or closed standard output is one
line and status 1; never a traceback."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import SOURCE, TEMPLATE
from test_files import runs_file

TOOL = [sys.executable, os.path.join(SOURCE, "tools", "largesum-tools")]
OUTPUTS = ["compare.json", "compare.md", "compare.png"]


def one_line(stderr, says):
    assert "Traceback" not in stderr and len(stderr.strip().splitlines()) == 1 and says in stderr, stderr


# Each a real output to a full disk or a closed standard output; the top
# level's own --help and --version as well as a command's.
@pytest.mark.parametrize("args", [["--version"], ["--help"], ["compare", "--help"],
                                  ["records", "--help"], ["survey", "simulate", "--help"]])
@pytest.mark.parametrize("out", ["/dev/full", "closed"])
def test_a_full_or_closed_standard_output(args, out):
    if out == "closed":
        done = subprocess.run(["bash", "-c", '"$@" >&-', "-", *TOOL, *args], capture_output=True,
                              text=True, timeout=120)
    else:
        with open(out, "w") as full:
            done = subprocess.run([*TOOL, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                                  timeout=120)
    assert done.returncode == 1
    one_line(done.stderr, "cannot write to standard output")


def test_a_reader_that_leaves_early(tmp_path):
    # | head -n1 ended in "Broken pipe" and status 1; the C++ programs end 0.
    # The report asked for is written all the same: it was lost with the table.
    survey, report = str(tmp_path / "fleet.json"), tmp_path / "report.json"
    subprocess.run([*TOOL, "survey", "simulate", "--nodes", "3000", "--trials", "1",
                    "--survey-out", survey], check=True, capture_output=True, timeout=300)
    process = subprocess.Popen([*TOOL, "survey", "analyze", survey, "--json", str(report)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = process.stdout.readline()
    process.stdout.close()
    stderr = process.stderr.read().decode()
    assert process.wait(120) == 0 and stderr == "" and first.startswith(b"node |")
    assert json.loads(report.read_text())["format"] == "largesum-survey-report/1"


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                                    signal.SIGUSR1, signal.SIGALRM],
                         ids=["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGALRM"])
def test_an_interrupt_is_one_line_and_its_status(signum):
    # Catches KeyboardInterrupt's traceback, and SIGTERM's death by signal
    # before any cleanup ran.
    process = subprocess.Popen([*TOOL, "survey", "simulate", "--nodes", "10000", "--trials", "10000"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(2)
    process.send_signal(signum)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 128 + signum
    one_line(stderr, "interrupted")


def builds(folder, hosts):
    """One records file per host, eight runs each."""
    return [runs_file(os.path.join(folder, f"b{k}.json"), host=h, runs=8, base=0.03 + 0.001 * k)
            for k, h in enumerate(hosts)]


def contents(folder):
    return {n: open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))}


# SIGUSR1 ended the process at once by its default, the temporary left.
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGUSR1],
                         ids=["SIGINT", "SIGTERM", "SIGUSR1"])
def test_an_interrupted_compare_leaves_one_whole_set(tmp_path, signum):
    # SIGTERM left .compare.png.XXXX; an interrupted compare --force left new
    # md and json beside the old png. The signal is sent once a temporary is
    # there, while the set is being written.
    out = str(tmp_path / "out")
    files = builds(str(tmp_path), [f"host{k}" for k in range(12)])
    subprocess.run([*TOOL, "compare", "--out", out, *files], check=True, capture_output=True,
                   timeout=300)
    old = contents(out)
    process = subprocess.Popen([*TOOL, "compare", "--force", "--out", out, *reversed(files)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    while process.poll() is None and not any(n.startswith(".") for n in os.listdir(out)):
        time.sleep(0.001)
    if process.returncode is not None:
        pytest.skip("compare ended before its outputs were written: no moment to interrupt")
    process.send_signal(signum)
    _, stderr = process.communicate(timeout=120)
    now = contents(out)
    assert sorted(now) == OUTPUTS  # no temporary
    # The old set, or the new one whole where the signal came as it was
    # renamed in (held until then) or after.
    assert now == old or all(now[n] != old[n] for n in OUTPUTS)
    assert process.returncode in (0, 128 + signum)
    if process.returncode:
        one_line(stderr, "interrupted")


def unescaped_cells(line):
    """A Markdown table row's cells, split at the | that no \\ escapes."""
    cells, text, k = [], "", 0
    while k < len(line):
        if line[k] == "\\":
            text, k = text + line[k:k + 2], k + 2
            continue
        if line[k] == "|":
            cells.append(text)
            text = ""
        else:
            text += line[k]
        k += 1
    return [c.strip() for c in cells[1:]]


def unescape(text):
    for escaped, plain in (("&lt;", "<"), ("&gt;", ">"), ("&amp;", "&")):
        text = text.replace(escaped, plain)
    out, k = "", 0
    while k < len(text):
        out, k = (out + text[k + 1], k + 2) if text[k] == "\\" else (out + text[k], k + 1)
    return out


odd_names = st.text(st.characters(blacklist_categories=("Cs",)), min_size=1, max_size=30) | \
    st.sampled_from(["a|b", "x\ny", "<script>alert(1)</script>", "a\\|b", "&amp;", "\\", "r\r|n"])


@settings(deadline=None)  # the first call imports SciPy and Matplotlib
@given(host=odd_names, cpu=odd_names, compiler=odd_names)
def test_compare_table_keeps_one_row_per_build(host, cpu, compiler):
    # A host name with | added columns, a new line ended the table, and
    # HTML in a name ran in a reader's browser.
    from largesum_tools.commands import compare

    runs = [dict(TEMPLATE, machine=dict(TEMPLATE["machine"], host=host, cpu_model=cpu),
                 build=dict(TEMPLATE["build"], compiler=compiler), seconds=0.03 + k / 1000)
            for k in range(4)]
    build = compare.build_of("x.json", runs)
    build.update(name=host, comparison={"baseline": True})
    lines = compare.table([build]).splitlines()
    assert len(lines) == 3 and "<" not in lines[2] and ">" not in lines[2]
    cells = unescaped_cells(lines[2])
    assert len(cells) == 16

    def shown(text):
        return "".join(" " if c.isspace() or not c.isprintable() else c for c in text).strip()
    assert [unescape(cells[i]) for i in (0, 1, 4)] == [shown(host), shown(host), shown(compiler)]
    assert unescape(cells[2]).startswith(shown(cpu))


@pytest.mark.parametrize("host", ["a$\\frac{$b", "x|y\nz", "<img src=x onerror=alert(1)>", "$$"])
def test_compare_draws_and_tabulates_any_host_name(tmp_path, host):
    # A host read as TeX (a$\frac{$b) failed the chart's layout with a
    # traceback; one with | or a new line broke the table.
    files = [runs_file(str(tmp_path / "a.json"), host=host), runs_file(str(tmp_path / "b.json"))]
    out = str(tmp_path / "out")
    done = subprocess.run([*TOOL, "compare", "--out", out, *files], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    rows = open(os.path.join(out, "compare.md")).read().splitlines()
    assert len(rows) == 4 and all(len(unescaped_cells(r)) == 16 for r in rows)
    assert open(os.path.join(out, "compare.png"), "rb").read(4) == b"\x89PNG"


# Found trying the tools as an attacker: each ended otherwise than in one
# line and its status, or lost what it was given.
@pytest.mark.parametrize("argv", [
    ["survey", "analyze", "S", "--json="],                   # wrote no report, status 0
    ["survey", "analyze", "S", "--json", ""],
    ["survey", "analyze", "S", "--chart="],
    ["compare", "--out=", "S"],                              # "cannot write to standard output"
    ["survey", "simulate", "--survey-out="],
    ["survey", "analyze", "S", "--json", "T", "--chart", "T"],  # the report half-written
    ["survey", "analyze", "S", "--json", "S", "--force"],    # the survey replaced by its report
], ids=["empty=", "empty word", "empty chart", "empty out", "empty survey-out", "one file twice",
        "the input"])
def test_bad_outputs_are_refused_before_anything_is_written(tmp_path, argv):
    survey = str(tmp_path / "s.json")
    subprocess.run([*TOOL, "survey", "simulate", "--nodes", "6", "--trials", "1",
                    "--survey-out", survey], check=True, capture_output=True, timeout=300)
    before = contents(str(tmp_path))
    done = subprocess.run([*TOOL, *[survey if a == "S" else str(tmp_path / "t") if a == "T" else a
                                    for a in argv]], capture_output=True, text=True, timeout=300)
    assert done.returncode == 2
    one_line(done.stderr, "")
    assert contents(str(tmp_path)) == before


def test_a_lone_surrogate_in_a_record_is_printed_not_a_traceback(tmp_path):
    # "\ud800" is valid JSON and no encoding writes it: print() raised.
    survey = tmp_path / "s.json"
    subprocess.run([*TOOL, "survey", "simulate", "--nodes", "6", "--trials", "1",
                    "--survey-out", str(survey)], check=True, capture_output=True, timeout=300)
    doc = json.loads(survey.read_text())
    for entry in doc["nodes"].values():
        for run in entry["runs"].values():
            for record in run["records"]:
                record["machine"]["cpu_model"] = "\ud800AMD"
    survey.write_text(json.dumps(doc))
    done = subprocess.run([*TOOL, "survey", "analyze", str(survey)], capture_output=True,
                          timeout=300)
    assert done.returncode in (0, 3, 4) and b"Traceback" not in done.stderr
    assert b"\\ud800AMD" in done.stdout


def test_a_survey_whose_file_appeared_meanwhile_is_kept_beside_it(tmp_path):
    # A file made at --out while the job ran threw the whole survey away.
    from largesum_tools.common import WriteError
    from largesum_tools.survey.collect import save_survey
    out = tmp_path / "fleet.json"
    out.write_text("someone else's\n")
    (tmp_path / "fleet.json.41").write_text("taken\n")
    with pytest.raises(WriteError, match="the survey is in .*fleet.json.41.1"):
        save_survey(str(out), "the survey\n", False, "41")
    assert out.read_text() == "someone else's\n"
    assert (tmp_path / "fleet.json.41.1").read_text() == "the survey\n"
