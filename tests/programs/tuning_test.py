#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tuning file: largesum_info --tune writes this machine's, and a file
that is not this machine's is never taken for it.
- --tune writes a file whose lines name this library, CPU and microcode and
  give each FMA kernel the CPU runs once; a link, LARGESUM_TUNING=none and a
  missing folder are refused, the link left as it was.
- Every bad file (unreadable, truncated, too large, of another CPU,
  microcode or version, a kernel this CPU lacks, a share past 8, a kernel
  twice, a device, a FIFO) is ignored with one line on standard error: the
  run ends with status 0 and its share comes from elsewhere. Catches a
  parser that trusts a stale or hostile file, crashes or blocks on it.

usage: tuning_test.py LARGESUM LARGESUM_INFO
"""
import json
import os
import subprocess
import sys
import tempfile

failures = []


def run(command, tuning, timeout=60):
    env = dict(os.environ, LARGESUM_TUNING=tuning)
    env.pop("LARGESUM_FMA_EIGHTHS", None)
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)


def check(what, ok, said=""):
    print(("ok   " if ok else "FAIL ") + what + (f": {said}" if said and not ok else ""))
    if not ok:
        failures.append(what)


def tune(info, folder):
    path = os.path.join(folder, "tuning")
    done = run([info, "--tune"], path, timeout=120)
    check("--tune writes the file", done.returncode == 0 and os.path.isfile(path), done.stderr)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.splitlines()
    kernels = [line.split()[1] for line in lines if line.startswith("share ")]
    check("it names the format, library, CPU and microcode first",
          [line.split()[0] for line in lines[:4]] == ["largesum-tuning", "library", "cpu", "microcode"],
          text)
    check("each kernel once", len(kernels) == len(set(kernels)), text)
    for given, want, name in (("none", 2, "LARGESUM_TUNING=none"),
                              (os.path.join(folder, "no", "such"), 1, "a missing folder")):
        done = run([info, "--tune"], given)
        check(f"--tune refuses {name} with {want}", done.returncode == want and
              len(done.stderr.splitlines()) == 1, f"{done.returncode} {done.stderr!r}")
    link = os.path.join(folder, "link")
    os.symlink(path, link)
    done = run([info, "--tune"], link)
    check("--tune refuses a link, which stays", done.returncode == 2 and os.path.islink(link),
          f"{done.returncode} {done.stderr!r}")
    return path, text, kernels


def bad_files(text, kernels):
    """Each case's name and the file's text (None: made otherwise)."""
    lines = text.splitlines(keepends=True)
    head, shares = "".join(lines[:4]), "".join(lines[4:])
    first = kernels[0] if kernels else "avx2_fma"
    return [
        ("empty", ""),
        ("truncated in its last line", text[:-1]),
        ("truncated in its identity", "".join(lines[:2])),
        ("another format", text.replace("largesum-tuning 1", "largesum-tuning 2")),
        ("another library version", text.replace(lines[1], "library 0.0.1\n")),
        ("another CPU", text.replace(lines[2], "cpu GenuineIntel 6 85 4\n")),
        ("another microcode", text.replace(lines[3], "microcode 0xdeadbeef\n")),
        ("no share", head),
        ("a share past 8", head + f"share {first} 9\n"),
        ("a kernel twice", head + shares + f"share {first} 0\n"),
        ("a kernel without shares", head + "share sse2 1\n"),
        ("an unknown kernel", head + "share quantum_fma 1\n"),
        ("a line with more", head + f"share {first} 1 extra\n"),
        ("a NUL in a line", head + f"share {first}\0 1\n"),
        ("larger than 4096 bytes", text + "#" * 5000 + "\n"),
    ]


def ignored(program, name, path, kernel):
    done = run([program, "--terms", "1000", "--json"] + (["--kernel", kernel] if kernel else []), path)
    said = done.stderr.splitlines()
    source = json.loads(done.stdout)["kernel"]["fma_source"] if done.returncode == 0 else None
    check(f"{name}: ignored with one line", done.returncode == 0 and len(said) == 1 and
          "tuning file" in said[0] and source != "tuning", f"{done.returncode} {source} {done.stderr!r}")


def main():
    program, info = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        good, text, kernels = tune(info, folder)
        if not kernels:
            print("skipped: this CPU runs no FMA kernel, and no file can give a share")
            sys.exit(1 if failures else 77)
        for name, content in bad_files(text, kernels):
            path = os.path.join(folder, "bad")
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(content)
            ignored(program, name, path, kernels[0])
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        for name, path in (("a folder", folder), ("a FIFO (no writer)", fifo),
                           ("a device", "/dev/zero"), ("a missing file named", fifo + ".no")):
            ignored(program, name, path, kernels[0])
        done = run([program, "--terms", "1000", "--json"], os.path.join(folder, "no-such-default"))
        check("a named file that is missing is said too", len(done.stderr.splitlines()) == 1, done.stderr)
        os.remove(good)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
