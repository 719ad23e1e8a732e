# SPDX-License-Identifier: BSD-3-Clause
"""What the tools' tests share: the command as a source tree runs it, the
package importable, and the running count of failed checks."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS_DIR = os.path.join(SOURCE, "tools")
# largesum-tools, through the interpreter running the test (Debian's).
TOOL = [sys.executable, os.path.join(TOOLS_DIR, "largesum-tools")]
DATA = os.path.join(SOURCE, "tests", "data")
sys.path.insert(0, TOOLS_DIR)


def tool(*args, **options):
    """largesum-tools with `args`, its output captured as text."""
    options.setdefault("capture_output", True)
    options.setdefault("text", True)
    return subprocess.run([*TOOL, *args], **options)


# Every check's failure, said as it happens; finish() gives the status.
failed = []


def fail(message):
    print("FAIL: " + message)
    failed.append(message)


def finish(name):
    """The closing line and the test's exit status: 1 when a check failed."""
    print(f"{name}: {len(failed)} check(s) failed" if failed else f"{name}: all checks passed")
    return 1 if failed else 0
