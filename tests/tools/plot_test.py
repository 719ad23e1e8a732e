# SPDX-License-Identifier: BSD-3-Clause
"""Renders every chart of largesum-tools plot from a small recorded run, alone
and beside a second run, and checks that each is a real PNG image of a
sensible size; bad calls are refused."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
from support import TOOL, fail, finish  # noqa: E402
# A sweep as it is written now (the fixed run repeated five times, with its
# aggregates), and an older one without repetitions or floor_ns_per_term.
repeated = os.path.join(here, "..", "data", "bench_sample_repeats.json")
sample = os.path.join(here, "..", "data", "bench_sample.json")
from largesum_tools.commands import plot as plot_bench  # noqa: E402


def plot(*args):
    """plot; the tests draw into one folder again and again (--force)."""
    return subprocess.run([*TOOL, "plot", *args, "--force"], capture_output=True, text=True)


def check_charts(out, what, names=("kernels.png", "threads.png", "sizes.png")):
    for name in names:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            fail("{}: {} was not written".format(what, name))
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR" or width < 300 or height < 200:
            fail("{}: {} is not a PNG chart ({}x{})".format(what, name, width, height))


with tempfile.TemporaryDirectory() as tmp:
    # One run, in the older form and with --out.
    for what, args in (("run DIR", [sample, os.path.join(tmp, "a")]),
                       ("run --out DIR", [sample, "--out", os.path.join(tmp, "b")])):
        done = plot(*args)
        if done.returncode != 0:
            fail("{}: exit {}: {}".format(what, done.returncode, done.stderr))
        check_charts(args[-1], what)

    # Two runs of different builds side by side, labelled from their context.
    with open(sample) as f:
        other = json.load(f)
    other["context"]["compiler"] = "clang 14.0.6"
    other["context"]["openmp_runtime"] = "/usr/lib/llvm-14/lib/libomp.so.5"
    second = os.path.join(tmp, "clang.json")
    with open(second, "w") as f:
        json.dump(other, f)
    both = os.path.join(tmp, "both")
    done = plot(sample, second, "--out", both)
    if done.returncode != 0:
        fail("two runs: exit {}: {}".format(done.returncode, done.stderr))
    check_charts(both, "two runs")
    done = plot(sample, second, "--out", both, "--label", "gcc", "--label", "clang")
    if done.returncode != 0:
        fail("two labelled runs: exit {}: {}".format(done.returncode, done.stderr))

    # Repetitions make one result per row, at their median, with the fastest
    # and slowest as its spread; rows run once have none.
    done = plot(repeated, "--out", os.path.join(tmp, "repeated"))
    if done.returncode != 0:
        fail("repeated run: exit {}: {}".format(done.returncode, done.stderr))
    check_charts(os.path.join(tmp, "repeated"), "repeated run")
    with open(repeated) as f:
        reps = [b for b in json.load(f)["benchmarks"] if b["run_type"] == "iteration"
                and b["name"].startswith("largesum/avx512/threads:1/terms:100000000/")]
    rows = [r for r in plot_bench.Run(repeated).results
            if (r["kernel"], r["threads"], r["terms"]) == ("avx512", 1, 100000000)]
    rates = sorted(b["ns_per_term"] for b in reps)
    if len(reps) != 5 or len(rows) != 1:
        fail("want 5 repetitions drawn as 1 row, got {} and {}".format(len(reps), len(rows)))
    elif (rows[0]["repetitions"], rows[0]["ns_per_term"], rows[0]["spread"]) != (
            5, rates[2], (rates[0], rates[-1])):
        fail("the repeated row is not the median with min-max spread: {}".format(rows[0]))
    # Catches charts drawn from Google Benchmark's mean real_time while the
    # counters give medians: the empty region's line and the speed-ups must be
    # the counters' own figures.
    for r in plot_bench.Run(repeated).results:
        want = (r["us_per_region"] * 1e-6 if r["kernel"] == "empty_region"
                else r["ns_per_term"] * 1e-9 * r["terms"])
        if abs(r["seconds"] - want) > 1e-12 * max(1.0, want):
            fail("{} {} threads {} terms: seconds {} is not the counters' {}".format(
                r["kernel"], r["threads"], r["terms"], r["seconds"], want))
    once = [r for r in plot_bench.Run(repeated).results if r["threads"] == 2]
    if not once or any(r["repetitions"] != 1 or r["spread"] for r in once):
        fail("rows run once got a spread: {}".format(once))

    # A chart with nothing to compare is left out, and the output says why.
    # Case | names kept | chart left out.
    with open(repeated) as f:
        full = json.load(f)
    for what, keep, missing in (
            ("one thread count", r"/threads:1/", "threads.png"),
            ("one term count", r"/terms:100000000/|empty_region", "sizes.png")):
        cut = dict(full, benchmarks=[b for b in full["benchmarks"] if re.search(keep, b["name"])])
        path = os.path.join(tmp, what.replace(" ", "_") + ".json")
        with open(path, "w") as f:
            json.dump(cut, f)
        out = os.path.join(tmp, what.replace(" ", "_"))
        done = plot(path, "--out", out)
        drawn = sorted(os.listdir(out)) if os.path.isdir(out) else []
        if (done.returncode != 0 or "left out " + missing not in done.stdout or missing in drawn
                or "kernels.png" not in drawn):
            fail("{}: want {} left out with a note, got exit {}, {}, {!r}".format(
                what, missing, done.returncode, drawn, done.stdout + done.stderr))

    # Refused: labels that do not match the runs, and a run with no results.
    if plot(sample, second, "--out", both, "--label", "only-one").returncode != 2:
        fail("one label for two runs was accepted")
    empty = os.path.join(tmp, "empty.json")
    with open(empty, "w") as f:
        f.write('{"context": {}, "benchmarks": []}')
    if plot(empty, "--out", both).returncode == 0:
        fail("a run with no results was accepted")

    # Every user mistake: status 2 and one line that names the file, never a
    # traceback. Case | file's text (None: no file) | out folder.
    blocked = os.path.join(tmp, "a-file")
    with open(blocked, "w") as f:
        f.write("x")
    cases = [("missing file", None, both), ("empty file", "", both),
             ("invalid JSON", "{", both), ("a list", "[]", both), ("null", "null", both),
             ("no results", '{"benchmarks": []}', both),
             ("--out names a file", None, blocked),
             ("--out cannot be made", None, os.path.join(blocked, "charts"))]
    for what, text, out in cases:
        path = sample
        if text is not None or what == "missing file":
            path = os.path.join(tmp, what.replace(" ", "_") + ".json")
            if text is not None:
                with open(path, "w") as f:
                    f.write(text)
        done = plot(path, "--out", out)
        lines = done.stderr.strip().splitlines()
        named = path if not what.startswith("--out") else out
        if done.returncode != 2 or len(lines) != 1 or named not in lines[0] or "Traceback" in done.stderr:
            fail("{}: want status 2 and one line naming {}, got {}: {!r}".format(
                what, named, done.returncode, done.stderr))

    # Results that ended in an error are listed with their message; when
    # every result did, the status says so.
    with open(sample) as f:
        broken = json.load(f)
    for b in broken["benchmarks"]:
        b["error_occurred"], b["error_message"] = True, "sum differs"
    errored = os.path.join(tmp, "errored.json")
    with open(errored, "w") as f:
        json.dump(broken, f)
    done = plot(errored, "--out", os.path.join(tmp, "errored"))
    if done.returncode == 0 or "ended in an error: sum differs" not in done.stderr:
        fail("every result errored: exit {}: {!r}".format(done.returncode, done.stderr[:300]))

    # Rows the sweep can write, and rows no sweep writes: the second kind is
    # refused in one line naming the file, status 2, never a traceback.
    # Case | change to the recorded run | status.
    with open(repeated) as f:
        base = json.load(f)
    rows = base["benchmarks"]
    first = next(i for i, b in enumerate(rows) if b["name"].startswith("largesum/avx512/threads:1/"))
    def changed(edit):
        doc = json.loads(json.dumps(base))
        edit(doc)
        return doc
    cases = [
        ("an integer name", changed(lambda d: d["benchmarks"][first].update(name=7)), 2),
        ("num_cpus as text", changed(lambda d: d["context"].update(num_cpus="two")), 2),
        # A sweep's context from the records: a later major version is refused,
        # the format's own is read.
        ("a later record format", changed(lambda d: d["context"].update(schema="largesum-record/2")), 2),
        ("a context of record format 1", changed(lambda d: d["context"].update({
            "schema": "largesum-record/1", "build.compiler": "GCC 12.2.0", "machine.host": "vm",
            "build.openmp_runtime": "null", "kernel.name": "avx512"})), 0),
        ("a record's compiler that is no text", changed(lambda d: d["context"].update({
            "schema": "largesum-record/1", "build.compiler": 12})), 2),
        ("a zero real_time", changed(lambda d: d["benchmarks"][first].update(real_time=0)), 2),
        ("a negative ns_per_term", changed(lambda d: d["benchmarks"][first].update(ns_per_term=-1.0)), 2),
        ("threads:0", changed(lambda d: d["benchmarks"][first].update(
            name=d["benchmarks"][first]["name"].replace("threads:1", "threads:0"))), 2),
        ("NaN", json.dumps(base).replace('"ns_per_term": 0.1', '"ns_per_term": NaN', 1), 2),
        # Numbers that no double or no Python int conversion holds.
        ("a 401-digit real_time", changed(lambda d: d["benchmarks"][first].update(real_time=10**401)), 2),
        ("a subnormal ns_per_term", changed(lambda d: d["benchmarks"][first].update(ns_per_term=5e-324)), 2),
        ("a 401-digit mhz_per_cpu", changed(lambda d: d["context"].update(mhz_per_cpu=10**401)), 2),
        ("a 5000-digit terms: in a name", changed(lambda d: d["benchmarks"][first].update(
            name=d["benchmarks"][first]["name"].replace("terms:", "terms:" + "9" * 5000))), 2),
        ("nested 100,000 deep", "[" * 100000 + "]" * 100000, 2),
        ("a floor without limit_ratio", changed(lambda d: [b.pop("limit_ratio", None)
                                                           for b in d["benchmarks"]]), 0),
        ("aggregates only", changed(lambda d: d.update(benchmarks=[
            b for b in d["benchmarks"] if b.get("run_type") == "aggregate"] + [
            dict(b, run_type="aggregate", aggregate_name="median") for b in d["benchmarks"]
            if "repeats" not in b["name"]])), 0),
    ]
    for what, doc, status in cases:
        path = os.path.join(tmp, "case.json")
        with open(path, "w") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))
        done = plot(path, "--out", os.path.join(tmp, "case"))
        lines = done.stderr.strip().splitlines()
        if done.returncode != status or "Traceback" in done.stderr or (
                status == 2 and (len(lines) != 1 or path not in lines[0])):
            fail("{}: want status {}, got {}: {!r}".format(what, status, done.returncode,
                                                          done.stderr[-300:]))
    # Charts or a table whose report cannot reach standard output: one line,
    # status 1.
    for args in (["--out", os.path.join(tmp, "full")], ["--table"]):
        with open("/dev/full", "w") as full:
            done = subprocess.run([*TOOL, "plot", repeated, *args],
                                  stdout=full, stderr=subprocess.PIPE, text=True)
        if done.returncode != 1 or len(done.stderr.strip().splitlines()) != 1:
            fail("{} on a full disk: exit {}, {!r}".format(args[0], done.returncode, done.stderr))

    # Generated from the format: one member of a row or of the context
    # replaced by any JSON value or removed. Reading the run and everything
    # the charts compute from it either works or ends in the tool's own error.
    from hypothesis import given, settings
    from hypothesis import strategies as st

    import hostile_json
    keys = st.sampled_from(["name", "run_type", "aggregate_name", "real_time", "time_unit",
                            "ns_per_term", "floor_ns_per_term", "limit_ratio", "us_per_region",
                            "error_occurred"])
    context_keys = st.sampled_from(["num_cpus", "host", "compiler", "openmp_runtime",
                                    "largesum_kernel", "mhz_per_cpu", "fma_shares",
                                    "machine.cpu.family"])

    @settings(hostile_json.fixed, max_examples=150)
    @given(st.integers(0, len(rows) - 1), keys, context_keys, hostile_json.values_or_removal,
           st.booleans())
    def hostile(row, key, context_key, value, in_context):
        path = ("context", context_key) if in_context else ("benchmarks", row, key)
        doc = hostile_json.replaced(json.loads(json.dumps(base)), path, value)
        path = os.path.join(tmp, "hostile.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        try:
            run = plot_bench.Run(path)
        except plot_bench.UserError as error:
            assert "\n" not in str(error) and path in str(error)
            return
        run.cores()
        plot_bench.machine(run)
        terms, one = plot_bench.one_thread_largest(run)
        for r in one:
            plot_bench.floor_ns(r)
        plot_bench.error_bars(one)
        for kernel in dict.fromkeys(r["kernel"] for r in run.sums()):
            plot_bench.speedups(run, kernel)
        plot_bench.family_table(run)

    try:
        hostile()
    except Exception as error:
        fail("generated run: {!r}".format(error))

    # A sweep over the shares: its own chart, with each resource's floor from
    # the row's ratio to it, and no grid charts. Two repetitions per share;
    # share 8 has no divided vectors and so no divider floor.
    def share_row(kernel, k, rep):
        ns = 0.15 + 0.01 * abs(k - 2) + 0.001 * rep
        floors = {"ports_ratio": 0.02 * (k + 1), "add_chain_ratio": 0.144,
                  "together_ratio": max(0.144 * (8 - k) / 8, 0.02 * (k + 1))}
        if k < 8:
            floors["divider_ratio"] = 0.144 * (8 - k) / 8
        row = {"name": "largesum/{}/eighths:{}/threads:1/terms:100000000/repeats:5/manual_time"
                       .format(kernel, k), "run_type": "iteration", "repetitions": 5,
               "repetition_index": rep, "iterations": 4, "real_time": ns * 1e8, "time_unit": "ns",
               "label": kernel, "ns_per_term": ns, "fma_eighths": k}
        row.update({name: ns / floor for name, floor in floors.items()})
        row["limit_ratio"] = ns / max(f for name, f in floors.items() if name != "together_ratio")
        return row
    shares = dict(json.loads(json.dumps(base)), benchmarks=[
        share_row(kernel, k, rep) for kernel in ("avx512_fma", "avx2_fma") for k in range(9)
        for rep in range(2)])
    shares_path = os.path.join(tmp, "shares.json")
    with open(shares_path, "w") as f:
        json.dump(shares, f)
    done = plot(shares_path, "--out", os.path.join(tmp, "shares"))
    if done.returncode != 0 or "shares.png" not in done.stdout or "kernels.png" in done.stdout:
        fail("shares sweep: exit {}: {!r} {!r}".format(done.returncode, done.stdout, done.stderr))
    else:
        check_charts(os.path.join(tmp, "shares"), "shares sweep", ("shares.png",))
    # A run with no one-thread rows of the grid (a shares sweep) has no table.
    done = plot(shares_path, "--table")
    if done.returncode != 1 or "left out the table" not in done.stdout:
        fail("table of a shares sweep: exit {}: {!r}".format(done.returncode, done.stdout))
    run = plot_bench.Run(shares_path)
    two = next(r for r in run.shares if r["kernel"] == "avx2_fma" and r["eighths"] == 2)
    eight = next(r for r in run.shares if r["kernel"] == "avx2_fma" and r["eighths"] == 8)
    # Each floor is the median over the repetitions of the row's time over its ratio.
    if run.results or len(run.shares) != 18 or abs(two["FMA units ns"] - 0.06) > 1e-12 \
            or abs(two["divider ns"] - 0.108) > 1e-12 or "divider ns" in eight:
        fail("shares sweep read as {} grid rows, {} share rows, floors {}".format(
            len(run.results), len(run.shares), {k: v for k, v in two.items() if k.endswith(" ns")}))
    shares["benchmarks"][3]["ports_ratio"] = 0
    with open(shares_path, "w") as f:
        json.dump(shares, f)
    done = plot(shares_path, "--out", os.path.join(tmp, "shares"))
    if done.returncode != 2 or "ports_ratio 0 is not a positive number" not in done.stderr:
        fail("a ports_ratio of 0: exit {}: {!r}".format(done.returncode, done.stderr))

    # The per-family table: each one-thread row's share with its source, its
    # ratio to the slowest floor, and that floor named as the one that binds.
    # Kernel | share k (None: a division kernel) | floors: divider, FMA units,
    # add chain | ns per term | share column | binds | the add chain alone at
    # the full clock (None: a sweep from before it, "–" in the table).
    table_cases = [
        ("avx512_fma", 1, (0.122, 0.047, 0.139), 0.140, "1/8 (table)", "add chain (0.139)", 0.104),
        ("avx2_fma", 2, (0.212, 0.152, 0.142), 0.213, "2/8", "divider (0.212)", None),
        ("avx2_fma", 6, (0.071, 0.301, 0.142), 0.310, "6/8", "FMA units (0.301)", 0.142),
        ("avx2", None, (0.277, None, 0.140), 0.278, "–", "divider (0.277)", None),
    ]
    def table_run(case):
        kernel, k, (divider, ports, chain), ns = case[:4]
        full_clock = case[6]
        row = {"name": "largesum/{}/threads:1/terms:100000000/repeats:5/manual_time".format(kernel),
               "run_type": "iteration", "iterations": 4, "real_time": ns * 1e8, "time_unit": "ns",
               "label": kernel, "ns_per_term": ns, "divider_ratio": ns / divider,
               "add_chain_ratio": ns / chain,
               "limit_ratio": ns / max(f for f in (divider, ports, chain) if f)}
        if k is not None:
            row.update(fma_eighths=k, ports_ratio=ns / ports, together_ratio=ns / max(divider, ports))
        if full_clock is not None:
            row.update(order_ratio=ns / full_clock, clock_penalty=chain / full_clock)
        doc = json.loads(json.dumps(base))
        # avx2_fma's source is missing here, as in a sweep from before
        # fma_shares: its share stands alone.
        doc["context"]["fma_shares"] = json.dumps({"avx512_fma": {"eighths": 1, "source": "table"}})
        doc["benchmarks"] = [row]
        path = os.path.join(tmp, "table.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        return path
    for case in table_cases:
        kernel, k, floors, ns, share, bound, full_clock = case
        done = plot(table_run(case), "--table")
        lines = [line for line in done.stdout.splitlines() if line.startswith("| `")]
        cells = [c.strip() for c in lines[0].strip("|").split("|")] if len(lines) == 1 else []
        want = ["`{}`".format(kernel), share, "{:.3f}".format(ns),
                "{:.3f}".format(ns / max(f for f in floors if f)),
                "{:.3f}".format(ns / full_clock) if full_clock else "–"]
        if done.returncode != 0 or cells[:5] != want or not cells[5].startswith(bound) \
                or os.path.exists(os.path.join(tmp, "table")):
            fail("table of {} at {}: want {} binding {}, got exit {}: {!r}".format(
                kernel, k, want, bound, done.returncode, done.stdout + done.stderr))

sys.exit(finish("plot"))
