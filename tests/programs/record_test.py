#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Every program's record against docs/record.schema.json, and against the
facts it claims: the version in CMakeLists.txt, the commit the source is at,
the CPUs this process may use, the sum of the two-line report to the last
bit. Also each program's --version line, and a record that stays strict
UTF-8 JSON whatever bytes the environment holds.

usage: record_test.py --source DIR --build DIR [--emulator 'CMD;ARG;...']
                      [--mpi 'MPIEXEC;FLAG;...;-n'] [--pin]
"""
import argparse
import json
import os
import re
import subprocess
import sys

import jsonschema

parser = argparse.ArgumentParser()
parser.add_argument("--source", required=True)
parser.add_argument("--build", required=True)
parser.add_argument("--emulator", default="")
parser.add_argument("--mpi", default="", help="the launcher's words up to the rank count")
parser.add_argument("--pin", action="store_true", help="check placement under a narrowed affinity")
parser.add_argument("--offload", action="store_true", help="check largesum_offload's record too")
args = parser.parse_args()
emulator = [w for w in args.emulator.split(";") if w]
suffix = ".exe" if os.path.exists(os.path.join(args.build, "largesum_info.exe")) else ""
failures = []


def fail(message):
    failures.append(message)


def program(name):
    return emulator + [os.path.join(args.build, name + suffix)]


def built(name):
    return os.path.exists(os.path.join(args.build, name + suffix))


def clean_environment(extra=None):
    env = {k.encode(): v.encode() for k, v in os.environ.items()
           if not k.startswith(("OMP_", "GOMP_", "KMP_", "LIBOMP_"))}
    env.update(extra or {})
    return env


def run(command, env=None, cpus=None):
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    done = subprocess.run(command, env=env if env is not None else clean_environment(),
                          capture_output=True, check=False, preexec_fn=preexec)
    return done.returncode, done.stdout.replace(b"\r\n", b"\n"), done.stderr


def record_of(name, command, **kw):
    status, out, err = run(command, **kw)
    if status != 0:
        fail(f"{name}: exit status {status}: {err!r}")
        return None
    try:
        return json.loads(out.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        fail(f"{name}: not strict UTF-8 JSON ({e}): {out[:200]!r}")
        return None


with open(os.path.join(args.source, "docs", "record.schema.json")) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

with open(os.path.join(args.source, "CMakeLists.txt")) as f:
    version = re.search(r"project\(largesum VERSION ([0-9]+\.[0-9]+\.[0-9]+)", f.read()).group(1)
git = subprocess.run(["git", "-C", args.source, "rev-parse", "--verify", "HEAD"],
                     capture_output=True, text=True, check=False)
commit = git.stdout.strip() if git.returncode == 0 else "unknown"
# The CPUs the programs inherit; under Wine, Windows' own numbering of all.
if suffix:
    allowed = set(range(os.cpu_count()))
else:
    allowed = os.sched_getaffinity(0)


def check_record(name, record, want_program):
    """Catches a record that its schema refuses, or whose version, commit or
    placement is not the build's and the process's."""
    if record is None:
        return
    for error in validator.iter_errors(record):
        fail(f"{name}: schema: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    if "openmp_spec_date" not in record.get("build", {}):
        fail(f"{name}: no build.openmp_spec_date")
    if record.get("program") != want_program:
        fail(f"{name}: program {record.get('program')!r}")
    if record.get("version") != version or record.get("build", {}).get("library_version") != version:
        fail(f"{name}: version {record.get('version')!r}, not CMakeLists.txt's {version}")
    if record.get("commit") != commit:
        fail(f"{name}: commit {record.get('commit')!r}, not the source's {commit}")
    placement = record.get("placement", {})
    for process in placement.get("ranks", [placement]):
        cpus = process.get("allowed_cpus")
        if cpus is not None and not set(cpus) <= allowed:
            fail(f"{name}: allowed_cpus {cpus} outside the process's {sorted(allowed)}")
        for thread in process.get("threads", []):
            for key in ("cpu", "cpu_at_end"):
                if thread[key] is not None and cpus is not None and thread[key] not in cpus:
                    fail(f"{name}: thread {thread['thread']} ran on CPU {thread[key]}, "
                         f"not among the allowed {cpus}")


# A record written before the OpenMP date took its name openmp_spec_date
# (tests/data) still reads; one with neither name does not.
with open(os.path.join(args.source, "tests", "data", "record.json")) as f:
    older = json.load(f)
if "openmp_spec" not in older["build"] or not validator.is_valid(older):
    fail("a record with the OpenMP date as openmp_spec is refused")
del older["build"]["openmp_spec"]
if validator.is_valid(older):
    fail("a record without the OpenMP date passes the schema")

# --version: one line naming the version, the commit, the compiler, the type.
for name in ("largesum", "largesum_info", "largesum_mpi", "largesum_offload"):
    if not built(name):
        continue
    status, out, err = run(program(name) + ["--version"])
    line = out.decode(errors="replace")
    want = rf"^{name} {re.escape(version)} \(commit {commit[:7]}( with changes)?, [^,]+ [0-9.]+(, \w+)?\)\n$"
    if status != 0 or not re.match(want, line):
        fail(f"{name} --version: status {status}, {line!r}; want {want}")

# The console program: the record's sum is the two lines' Result to the last
# bit, the fixed run's sum on every kernel and compiler.
status, out, _ = run(program("largesum")) if built("largesum") else (0, b"", b"")
result = re.match(rb"Result: ([0-9.]+)\nTime: ", out)
fixed = record_of("largesum --json", program("largesum") + ["--json"]) if built("largesum") else None
check_record("largesum --json", fixed, "largesum")
if fixed is not None:
    if fixed["sum"] != 1.6449340570919322:
        fail(f"largesum --json: sum {fixed['sum']!r}, not 1.6449340570919322")
    if result is None or b"%f" % fixed["sum"] != result.group(1):
        fail(f"largesum --json: sum {fixed['sum']!r} is not the Result line of {out!r}")
    if (fixed["threads"], fixed["terms"]) != (1, 100000000) or len(fixed["placement"]["threads"]) != 1:
        fail(f"largesum --json: not the fixed run on one thread: {fixed['placement']}")

# Settings: one record per run, each the work asked for, and the same sum
# to the last bit in every run and in the text's Result lines.
if built("largesum"):
    work = ["--threads", "2", "--terms", "1000003", "--repeat", "3"]
    status, out, err = run(program("largesum") + work)
    results = re.findall(rb"^Result: ([0-9.]+)\nTime: [0-9.]+$", out, re.M)
    if status != 0 or len(results) != 3 or len(out.splitlines()) != 6:
        fail(f"largesum {' '.join(work)}: status {status}, not three Result/Time pairs: {out!r}")
    status, out, err = run(program("largesum") + work + ["--json"])
    lines = out.decode(errors="replace").splitlines()
    runs = []
    for line in lines:
        try:
            runs.append(json.loads(line))
        except json.JSONDecodeError as e:
            fail(f"largesum --json with settings: not one record per line ({e}): {line[:100]!r}")
    if status != 0 or len(runs) != 3:
        fail(f"largesum --json with settings: status {status}, {len(runs)} records, want 3")
    for i, r in enumerate(runs):
        check_record(f"largesum --json with settings, run {i}", r, "largesum")
        if (r["threads"], r["threads_requested"], r["terms"]) != (2, 2, 1000003) or \
                len(r["placement"]["threads"]) != 2:
            fail(f"largesum --json run {i}: not 2 threads over 1000003 terms: {r['threads']}, "
                 f"{r['placement']['threads']}")
        if r["sum"] != runs[0]["sum"] or (results and b"%f" % r["sum"] != results[0]):
            fail(f"largesum --json run {i}: sum {r['sum']!r} differs from run 0 or the text")

# The team that ran, not the one asked for: a runtime limited to one thread
# runs one, and the record says so with a warning; OMP_DYNAMIC may or may not
# shrink the team, and the record must agree with where threads ran.
teams = []
if built("largesum"):
    teams.append(("largesum", program("largesum") + ["--threads", "2", "--terms", "100000", "--json"]))
if args.mpi:
    teams.append(("largesum_mpi", [w for w in args.mpi.split(";") if w] + ["2"] + program("largesum_mpi") +
                  ["--threads", "2", "--terms", "100000", "--json"]))
for name, command in teams:
    for setting, value in ((b"OMP_THREAD_LIMIT", b"1"), (b"OMP_DYNAMIC", b"true")):
        label = f"{name} under {setting.decode()}={value.decode()}"
        status, out, err = run(command, env=clean_environment({setting: value}))
        try:
            r = json.loads(out)
        except json.JSONDecodeError:
            fail(f"{label}: status {status}, no record: {out[:200]!r} {err[-300:]!r}")
            continue
        check_record(label, r, name)
        placed = [len(p["threads"]) for p in r["placement"].get("ranks", [r["placement"]])]
        warned = b"asked for, the OpenMP runtime ran" in err
        if r["threads_requested"] != 2 or r["threads"] != min(placed):
            fail(f"{label}: threads {r['threads']} of {r['threads_requested']}, placed {placed}")
        if warned != (r["threads"] < 2) or (setting == b"OMP_THREAD_LIMIT" and r["threads"] != 1):
            fail(f"{label}: threads {r['threads']}, warning {warned}: {err!r}")

# Placement is where the thread ran, not a setting: confined to one CPU, the
# record must name that CPU.
if args.pin and len(allowed) > 1 and built("largesum"):
    cpu = max(allowed)
    pinned = record_of("largesum --json on one CPU", program("largesum") + ["--json"], cpus={cpu})
    if pinned is not None:
        if pinned["placement"]["allowed_cpus"] not in (None, [cpu]):
            fail(f"pinned to CPU {cpu}: allowed_cpus {pinned['placement']['allowed_cpus']}")
        ran = {pinned["placement"]["threads"][0][k] for k in ("cpu", "cpu_at_end")}
        if ran != {cpu}:
            fail(f"pinned to CPU {cpu}: the record says the thread ran on {ran}")

# The share and where it came from. Catches a setting in the environment
# that is ignored, a source that names the wrong path, and a share claimed
# for a kernel that has none. A kernel this CPU cannot run, or that this
# build lacks (the AArch64 build has no x86 kernels), is refused (2).
# kernel, LARGESUM_FMA_EIGHTHS, the kernel member wanted (None: any share)
shares = (("generic", "5", (0, "none")), ("avx2_fma", "5", (5, "caller")), ("avx512_fma", "0", (0, "caller")),
          ("avx2_fma", "timing", (None, "timing")), ("avx512_fma", "model", (None, "model")),
          ("avx512_fma", "", (None, "table|model")))
for kernel, setting, (eighths, source) in shares if built("largesum") else ():
    name = f"largesum --kernel {kernel} with LARGESUM_FMA_EIGHTHS={setting}"
    status, out, err = run(program("largesum") + ["--kernel", kernel, "--terms", "1000", "--json"],
                           env=clean_environment({b"LARGESUM_FMA_EIGHTHS": setting.encode()}))
    if status == 2 and (b"cannot run" in err or f"{kernel} not in {{".encode() in err):
        continue
    try:
        got = json.loads(out)["kernel"]
    except (ValueError, KeyError) as e:
        fail(f"{name}: status {status}, no record ({e}): {err[-300:]!r}")
        continue
    if got["name"] != kernel or got.get("fma_source") not in source.split("|") or \
            not 0 <= got["fma_eighths"] <= 8 or eighths not in (None, got["fma_eighths"]):
        fail(f"{name}: kernel {got}, want {eighths} eighths from {source}")

# largesum_info: the record without a run. Unset settings are null, set
# ones their text; a byte that is not UTF-8 becomes U+FFFD, a well-formed
# character stays itself.
info = record_of("largesum_info", program("largesum_info")) if built("largesum_info") else None
check_record("largesum_info", info, "largesum_info")
if info is not None:
    if info["openmp"]["environment"] != {"OMP_PROC_BIND": None, "OMP_PLACES": None}:
        fail(f"largesum_info: settings that are not set: {info['openmp']['environment']}")
    if "sum" in info or info["placement"]["threads"]:
        fail("largesum_info: a run in a record without one")
# The CPU's identity beside its brand string, and the load around the run:
# natively on Linux x86-64 every member but microcode (which a virtual
# machine may hide) is known; under Wine the load is null, as on Windows.
if fixed is not None and not emulator and fixed["machine"]["architecture"] == "x86_64":
    cpu = fixed["machine"]["cpu"]
    if not (isinstance(cpu["vendor"], str) and cpu["vendor"] and all(
            isinstance(cpu[k], int) for k in ("family", "model", "stepping"))):
        fail(f"largesum --json: machine.cpu {cpu} lacks vendor, family, model or stepping")
    with open("/proc/cpuinfo") as f:
        facts = dict(line.split(":", 1) for line in f.read().split("\n\n")[0].splitlines() if ":" in line)
    facts = {k.strip(): v.strip() for k, v in facts.items()}
    if (cpu["family"], cpu["model"], cpu["stepping"]) != \
            (int(facts.get("cpu family", -1)), int(facts.get("model", -1)), int(facts.get("stepping", -1))):
        fail(f"largesum --json: machine.cpu {cpu}, /proc/cpuinfo says family {facts.get('cpu family')} "
             f"model {facts.get('model')} stepping {facts.get('stepping')}")
    loads = fixed["machine"]["load_average"]
    if not all(isinstance(loads[k], list) and len(loads[k]) == 3 for k in ("before", "after")):
        fail(f"largesum --json: load_average {loads}")

# allowed_cpus is the process's affinity whatever the runtime binds: under
# OMP_PROC_BIND the initial thread is bound to one place before main().
if built("largesum_info") and not suffix and len(allowed) > 1:
    bound = record_of("largesum_info under OMP_PROC_BIND=close", program("largesum_info"),
                      env=clean_environment({b"OMP_PROC_BIND": b"close", b"OMP_PLACES": b"cores"}))
    if bound is not None and bound["placement"]["allowed_cpus"] != sorted(allowed):
        fail(f"under OMP_PROC_BIND=close: allowed_cpus {bound['placement']['allowed_cpus']}, "
             f"the process may use {sorted(allowed)}")

# (Natively: Windows holds the environment as UTF-16, which Wine converts.)
odd = None if emulator or not built("largesum_info") else record_of("largesum_info with odd settings", program("largesum_info"), env=clean_environment({
    b"OMP_PLACES": b"\xff{0}\xe2\x82", b"OMP_DISPLAY_ENV": "caf\u00e9".encode(), b"GOMP_SPINCOUNT": b"1000",
    b"KMP_BLOCKTIME": b"0", b"OMP_WAIT_POLICY": b"passive", b"NOT_OMP_SETTING": b"1"}))
if odd is not None:
    settings = odd["openmp"]["environment"]
    want = {"OMP_DISPLAY_ENV": "caf\u00e9", "GOMP_SPINCOUNT": "1000", "KMP_BLOCKTIME": "0",
            "OMP_WAIT_POLICY": "passive"}
    for key, value in want.items():
        if settings.get(key) != value:
            fail(f"{key}: want {value!r}, got {settings.get(key)!r}")
    places = settings.get("OMP_PLACES") or ""
    if not places.startswith("\ufffd{0}\ufffd") or set(places[4:]) != {"\ufffd"}:
        fail(f"OMP_PLACES: want U+FFFD for each bad byte around {{0}}, got {places!r}")
    if "NOT_OMP_SETTING" in settings:
        fail("a variable that is not the runtime's: NOT_OMP_SETTING")

# largesum_mpi on two ranks: the same head, and each rank's placement.
if args.mpi:
    mpi = record_of("largesum_mpi --json", [w for w in args.mpi.split(";") if w] + ["2"] +
                    program("largesum_mpi") + ["--terms", "1000003", "--threads", "2", "--json"])
    check_record("largesum_mpi --json", mpi, "largesum_mpi")
    if mpi is not None:
        ranks = mpi["placement"]["ranks"]
        if [r["rank"] for r in ranks] != [0, 1] or any(len(r["threads"]) != 2 for r in ranks):
            fail(f"largesum_mpi --json: want 2 ranks of 2 threads placed, got {ranks}")

# largesum_offload: the same head, and where the region ran.
if args.offload:
    offload = record_of("largesum_offload --json", program("largesum_offload") + [
        "--terms", "1000003", "--teams", "7", "--threads", "3", "--json", "--allow-host"])
    check_record("largesum_offload --json", offload, "largesum_offload")
    if offload is not None and (offload["blocks"], offload["fold"]) != (21, "runtime"):
        fail(f"largesum_offload --json: {offload['blocks']} blocks, fold {offload['fold']}")
    # The record says the team the region got and the code the device ran,
    # not the request and the host's CPU kernel.
    status, out, err = run(program("largesum_offload") + [
        "--terms", "1000", "--teams", "1048576", "--threads", "1", "--json", "--allow-host"])
    try:
        big = json.loads(out)
        formed = (big["teams"], big["threads"])
        asked = (big["teams_requested"], big["threads_requested"])
        warned = b"the runtime formed" in err
        if asked != (1048576, 1) or big["blocks"] != 1048576 or formed[0] > asked[0] or \
                formed[1] > asked[1] or min(formed) < 1 or warned != (formed != asked):
            fail(f"largesum_offload --teams 1048576: formed {formed}, asked {asked}, "
                 f"blocks {big['blocks']}, warning {warned}")
        if big["kernel"] != {"name": "generic", "fma_eighths": 0, "fma_source": "none"}:
            fail(f"largesum_offload: kernel {big['kernel']}, not the device's portable order")
    except (ValueError, KeyError) as e:
        fail(f"largesum_offload --teams 1048576: status {status}, no record ({e}): {err[-300:]!r}")

for f in failures:
    print("FAIL:", f)
print(f"records: {len(failures)} check(s) failed" if failures else "records: all checks passed")
sys.exit(1 if failures else 0)
