#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""largesum_screen end to end: a screen of every CPU of the mask ends sound
and names every kernel it ran; bad arguments get one line and status 2; a
flip on one CPU names that CPU and no other; the gauges reach Prometheus's
node exporter; a mask that shrinks mid-run is reported and does not hang.

usage: screen_test.py SCREEN INJECT_BUILD
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from support import fail, finish  # noqa: E402

SCREEN, INJECT = sys.argv[1:3]
CPUS = sorted(os.sched_getaffinity(0))


def run(*args, program=SCREEN, timeout=120):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=timeout)


def build_kernels():
    """The build's kernels and the order, as --help lists them."""
    return run("--help").stdout.split("--kernel TEXT:{", 1)[1].split("}", 1)[0].split(",")


def supported_kernels():
    """The build's kernels that this CPU runs."""
    usable = []
    for name in build_kernels():
        if name == "order":
            continue
        done = run("--kernel", name, "--cpus", str(CPUS[0]), "--seconds", "0.01")
        if done.returncode == 0:
            usable.append(name)
    return usable


def check_default():
    """The whole mask at the default time: sound, every kernel named."""
    usable = supported_kernels()
    done = run()
    kernels = re.search(r"^kernels: (.*)$", done.stdout, re.M)
    if done.returncode != 0 or not done.stdout.rstrip().endswith("all sound") or not kernels:
        fail(f"default screen: status {done.returncode}: {done.stdout[-500:]!r} {done.stderr!r}")
        return usable
    ran = {label.split(" ")[0] for label in kernels.group(1).split(", ")}
    if ran != set(usable) | {"order"}:
        fail(f"default screen ran {sorted(ran)}, this CPU runs {sorted(usable)} and the order")
    if f"{len(CPUS)} CPUs" not in done.stdout:
        fail(f"default screen: not all {len(CPUS)} CPUs of the mask: {done.stdout[-300:]!r}")
    return usable


def check_refusals(usable):
    """Each bad argument: status 2, one line naming the option, nothing run."""
    lacking = [n for n in build_kernels() if n != "order" and n not in usable]
    cases = [["--cpus", "99999"], ["--cpus", "0-999999"], ["--cpus", "1-0"], ["--cpus", "a"], ["--cpus", "3,"],
             ["--cpus", ""], ["--seconds", "0"], ["--seconds", "-1"], ["--seconds", "nan"],
             ["--seconds", "inf"], ["--seconds", "1e9"], ["--seconds", "2s"], ["--seconds", "0x10"],
             ["--seconds", " 1"], ["--seed", "-1"],
             ["--kernel", "avx9000"], ["--bogus"]]
    if lacking:  # a kernel of the build that this CPU cannot run
        cases.append(["--kernel", lacking[0]])
    # What the line must say where a vaguer one misled: a well-formed list
    # that is too large is not "not a list".
    says = {"0-999999": "CPU 999999 is past the largest CPU number", "1-0": "runs backwards"}
    for args in cases:
        done = run(*args)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or len(lines) != 1 or done.stdout or says.get(args[-1], "") not in done.stderr:
            fail(f"{args}: status {done.returncode}, stderr {done.stderr!r}, stdout {done.stdout[:200]!r}")


def check_prom(tmp):
    """--cpus C --prom FILE writes gauges labelled cpu="C", replaced whole;
    an unwritable FILE is status 1."""
    cpu = CPUS[1] if len(CPUS) > 1 else CPUS[0]
    path = os.path.join(tmp, "screen.prom")
    done = run("--cpus", str(cpu), "--seconds", "0.2", "--prom", path)
    text = open(path).read() if os.path.exists(path) else ""
    sound = re.findall(r'^largesum_screen_sound\{cpu="(\d+)",kernel="([a-z0-9_]+)",share="([^"]+)"\} 1$',
                       text, re.M)
    if done.returncode != 0 or not sound or {c for c, _, _ in sound} != {str(cpu)}:
        fail(f"--cpus {cpu} --prom: status {done.returncode}, gauges {text[:400]!r}")
    if os.listdir(tmp) != ["screen.prom"]:
        fail(f"--prom left more than its file behind: {os.listdir(tmp)}")
    done = run("--cpus", str(cpu), "--seconds", "0.1", "--prom", os.path.join(tmp, "no", "such.prom"))
    if done.returncode != 1 or "--prom" not in done.stderr:
        fail(f"--prom into a missing folder: status {done.returncode}, {done.stderr!r}")
    return cpu, path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_exporter(tmp, cpu):
    """Debian's node exporter serves the gauges from its textfile directory."""
    exporter = shutil.which("prometheus-node-exporter")
    if exporter is None:
        print("skipped the exporter: prometheus-node-exporter is not installed")
        return
    port = free_port()
    process = subprocess.Popen([exporter, "--collector.disable-defaults", "--collector.textfile",
                                f"--collector.textfile.directory={tmp}",
                                f"--web.listen-address=127.0.0.1:{port}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        metrics = ""
        for _ in range(100):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as r:
                    metrics = r.read().decode()
                break
            except OSError:
                time.sleep(0.1)
        got = re.findall(r'^largesum_screen_sound\{cpu="(\d+)",kernel="[a-z0-9_]+",share="[^"]+"\} 1$',
                         metrics, re.M)
        if not got or set(got) != {str(cpu)} or "largesum_screen_last_run_timestamp_seconds" not in metrics:
            fail(f"node exporter's /metrics: {len(metrics)} bytes, screen gauges for {sorted(set(got))}")
    finally:
        process.terminate()
        process.wait(timeout=10)


def check_injection():
    """A flip on one CPU among all: that CPU named, no other; the sweep
    catches nearly every flip that changes a sum."""
    if len(CPUS) < 2:
        print("skipped the injection: one CPU allowed, nothing to tell it from")
        return
    target = CPUS[len(CPUS) // 2]
    # One kernel goes wrong (the first listed), as one faulty unit would:
    # with two CPUs alone, a CPU wrong in every kernel could not be told
    # from the right one (the next check).
    done = run("--seconds", "0.5", "--inject-cpu", str(target), "--inject-site", "accumulator",
               "--inject-bit", "45", "--inject-where", "777", "--inject-variant", "0", program=INJECT)
    named = set(re.findall(r"^FAULT: CPU (\d+) ", done.stdout, re.M))
    if done.returncode != 3 or named != {str(target)}:
        fail(f"flip on CPU {target}: status {done.returncode}, named {sorted(named)}: {done.stdout[-400:]!r}")
    # Two CPUs alone, one wrong in every kernel: they disagree, neither is
    # named, and the status says that something computed wrong.
    done = run("--cpus", f"{CPUS[0]},{CPUS[1]}", "--seconds", "0.3", "--inject-cpu", str(CPUS[1]),
               "--inject-site", "sum", "--inject-bit", "30", program=INJECT)
    named = set(re.findall(r"^FAULT: CPU (\d+) ", done.stdout, re.M))
    if len(CPUS) == 2 and (done.returncode != 3 or named or "none could be named" not in done.stdout):
        fail(f"two CPUs, one wrong throughout: status {done.returncode}, named {sorted(named)}")
    if len(CPUS) > 2 and (done.returncode != 3 or named != {str(CPUS[1])}):
        fail(f"two CPUs and a third for answers: status {done.returncode}, named {sorted(named)}")
    cpus = ",".join(str(c) for c in CPUS[:4])
    done = run("--cpus", cpus, "--inject-cpu", str(CPUS[1]), "--inject-sweep", "80", "--seed", "3",
               program=INJECT)
    rows = re.findall(r"^\| (\w+) \| (\d+) \| (\d+) \| (\d+) \| ([0-9.]+) \| (\d+) \| (\d+) \|$",
                      done.stdout, re.M)
    if done.returncode != 0 or len(rows) != 4:
        fail(f"sweep: status {done.returncode}: {done.stdout!r} {done.stderr!r}")
    for site, flips, changed, caught, share, absorbed, others in rows:
        if int(changed) and int(caught) / int(changed) < 0.9 or int(others):
            fail(f"sweep, {site}: {caught} of {changed} caught, another CPU named {others} times")


def check_shrinking_mask():
    """The mask shrinks under a running screen: the CPUs left out are
    reported, and the screen ends."""
    if len(CPUS) < 3:
        print("skipped the shrinking mask: fewer than 3 CPUs allowed")
        return
    process = subprocess.Popen([SCREEN, "--seconds", "3"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    keep = ",".join(str(c) for c in CPUS[:2])
    subprocess.run(["taskset", "-a", "-p", "-c", keep, str(process.pid)], capture_output=True, check=True)
    try:
        out, _ = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("the screen hung after its mask shrank")
        return
    # Every thread's pin is gone (taskset -a sets them all), so the workers
    # of CPUs 0 and 1 may be reported too; those of the others must be.
    lost = set(re.findall(r"^note: CPU (\d+): ", out, re.M))
    if process.returncode not in (0, 3) or not set(map(str, CPUS[2:])) <= lost:
        fail(f"shrunk mask: status {process.returncode}, CPUs reported {sorted(lost)}: {out[-400:]!r}")


def main():
    usable = check_default()
    check_refusals(usable)
    with tempfile.TemporaryDirectory() as tmp:
        cpu, _ = check_prom(tmp)
        check_exporter(tmp, cpu)
    check_injection()
    check_shrinking_mask()
    sys.exit(finish("screen"))


if __name__ == "__main__":
    main()
