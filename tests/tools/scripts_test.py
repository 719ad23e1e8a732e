# SPDX-License-Identifier: BSD-3-Clause
"""The scripts under tools/ and every command of largesum-tools answer -h and --help with their whole usage on
standard output and status 0, and tools/exit_stress.sh checks its arguments
before it runs anything and tells a run that hung from one that exited 124."""
import os
import re
import subprocess
import sys

tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")


def run(command, timeout=60):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def header_usage(path):
    """A shell script's usage as its header comment gives it: from the line
    "Usage:" to the end of the comment."""
    lines = []
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                if lines:
                    break
                continue
            text = re.sub(r"^# ?", "", line.rstrip("\n"))
            if lines or text.startswith("Usage:"):
                lines.append(text)
    return lines


# Every script, and the tools' command with each of its commands.
from support import TOOL, fail, finish  # noqa: E402
from largesum_tools.cli import COMMANDS  # noqa: E402

# A file that is only sourced (tools/cpu_set.sh) has no usage; tools/deps.sh
# is sourced and a program too.
def is_program(path):
    with open(path) as f:
        return f.read(2) == "#!" or bool(header_usage(path))


scripts = sorted(p for p in os.listdir(tools) if p.endswith(".sh") and is_program(os.path.join(tools, p)))
calls = [(script, ["bash", os.path.join(tools, script)], os.path.join(tools, script)) for script in scripts]
calls.append(("largesum-tools", TOOL, None))
calls += [("largesum-tools " + name, TOOL + [name], None) for name, _, _ in COMMANDS]
calls += [("largesum-tools survey " + job, TOOL + ["survey", job], None)
          for job in ("run", "analyze", "check", "simulate")]
for name, command, path in calls:
    for flag in ("-h", "--help"):
        done = run(command + [flag])
        # Catches a usage cut mid-sentence (a fixed range of header lines)
        # and a script that takes --help for a preset or an option it lacks.
        missing = [line for line in header_usage(path) if line.strip() and line not in done.stdout] \
            if path else []
        if done.returncode != 0 or done.stderr or not re.search(r"usage", done.stdout, re.I) or missing:
            fail("{} {}: status {}, stderr {!r}, lines of its usage missing: {}".format(
                name, flag, done.returncode, done.stderr[-200:], missing[:2]))

# exit_stress.sh: status | what it must say | arguments. -j 0: no busy
# processes, so that the cases take a second or two in all.
stress = ["bash", os.path.join(tools, "exit_stress.sh")]
cases = [
    (0, "8 runs: 8 ok", ["-n", "08", "-j", "0", "--", "true"]),  # 08 is eight, not octal
    (1, "2 runs: 0 ok, 2 crashed, 0 hung", ["-n", "2", "-j", "0", "--", "bash", "-c", "exit 124"]),
    (1, "1 runs: 0 ok, 0 crashed, 1 hung", ["-n", "1", "-j", "0", "-t", "1", "--", "sleep", "5"]),
    (1, "0 ok, 0 crashed, 0 hung, 2 wrong", ["-n", "2", "-j", "0", "-o", "^x$", "--", "echo", "y"]),
    (2, "-o: '[' is not an extended regular expression", ["-n", "2", "-j", "0", "-o", "[", "--", "true"]),
    (2, "-n: 'x' is not a whole number", ["-n", "x", "--", "true"]),
    (2, "-t: '99999999999' is not a whole number", ["-t", "99999999999", "--", "true"]),
    (2, "runs and the time limit must be above 0", ["-n", "0", "--", "true"]),
    (2, "unknown option -q", ["-q", "--", "true"]),
    (2, "-n needs a value", ["-n"]),
    (2, "no command given", ["-n", "3"]),
]
for status, says, args in cases:
    done = run(stress + args)
    if done.returncode != status or says not in done.stdout + done.stderr:
        fail("exit_stress.sh {}: status {}, want {} and '{}': {!r}".format(
            " ".join(args), done.returncode, status, says, (done.stdout + done.stderr)[-300:]))

sys.exit(finish("scripts"))
