# SPDX-License-Identifier: BSD-3-Clause
"""The fuzz target's option sets against the programs: each program's --help
names the options that its set declares, no more and no fewer, with the same
value names. Catches an option added to, renamed in or dropped from a front
end that the fuzz target would then leave unfuzzed.

Usage: option_names_test.py OPTION_NAMES PROGRAM_PATH..."""
import os
import re
import subprocess
import sys

# Open MPI's singleton start refuses root unless told.
ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")


def declared(help_text):
    """{option: its value's name} from a CLI11 --help's options."""
    options = {}
    section = help_text.split("Options:", 1)[-1].split("\n\n", 1)[0]
    for line in section.splitlines():
        m = re.match(r"\s+(?:-\w,)?(--[\w-]+)(?: ([A-Z]+))?", line)
        if m:
            options[m.group(1)] = m.group(2) or ""
    return options


def main():
    failed = []
    for path in sys.argv[2:]:
        name = os.path.basename(path)
        mine = subprocess.run([sys.argv[1], name], capture_output=True, text=True)
        theirs = subprocess.run([path, "--help"], capture_output=True, text=True, env=ENV, timeout=60)
        if mine.returncode != 0 or theirs.returncode != 0:
            failed.append(f"{name}: --help ended with {theirs.returncode}, the set's with {mine.returncode}")
        elif not declared(theirs.stdout):
            failed.append(f"{name}: no options found in its --help")
        elif declared(mine.stdout) != declared(theirs.stdout):
            failed.append(f"{name}: the program declares {declared(theirs.stdout)}, the fuzz target's "
                          f"set {declared(mine.stdout)} (tests/fuzz/option_sets.cpp)")
    for line in failed:
        print("FAIL:", line)
    print(f"{len(sys.argv) - 2 - len(failed)} of {len(sys.argv) - 2} option sets as the programs declare them")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
