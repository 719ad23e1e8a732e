# SPDX-License-Identifier: BSD-3-Clause
"""The analysis's power on drawn fleets: how often a slow node and a wrong
sum are found, and how often a sound node is flagged; check's rates, exact
from the same noise model."""
import argparse
import json
import math
import statistics
import struct
import time
from typing import Any, Dict, Tuple

from ..common import UserError, WriteError, library, why
from ..files import keep_existing, write_whole
from . import FORMAT, KNOWN_ONE_CORE_SUMS, TWO_THREAD_SUM
from .collect import records_time
from .order import Sums
from .rules import speed_rule, split_of

# What one call draws at most (docs/survey.md): --runs past 1000 overflows
# check's binomial sums, and the fleets' draws are held in memory.
MAX_NODES, MAX_RUNS, MAX_TRIALS, MAX_DRAWS = 100_000, 1000, 100_000, 10**7

# Run-to-run noise: Student's t with this many degrees of freedom, scaled so
# that its robust spread (1.4826 MAD) is --noise. Fitted (scipy.stats.t.fit)
# to the relative deviations from their median of 301 one-thread runs of
# largesum --terms 100000000 on the 2-core Zen 5 machine (docs/survey.md).
NOISE_DOF = 3.0


def check_rates(runs: int, threshold: float, noise: float, slow: float) -> Tuple[float, float]:
    """The chance that `check` drains a sound node, and that it catches one
    `slow` percent slow, with `runs` runs in each of its two sets: a set
    flags when its median lies more than `threshold` percent above the
    reference's (taken as exact, and its z-score as passed: an upper bound
    on false drains). The median of `runs` draws exceeds c when at least
    half of them do: a binomial tail of the noise model's tail at c."""
    student_t = library("scipy.stats", "python3-scipy").t
    scale = noise / 100 / (1.4826 * student_t.ppf(0.75, NOISE_DOF))
    need = runs // 2 + 1

    def median_above(shift: float) -> float:
        p = float(student_t.sf((threshold - shift) / 100 / scale, NOISE_DOF)) if scale > 0 else \
            float(shift > threshold)
        return sum(math.comb(runs, k) * p**k * (1 - p) ** (runs - k) for k in range(need, runs + 1))

    sound = median_above(0.0)
    return 1 - (1 - sound) ** 2, 1 - (1 - median_above(slow)) ** 2


def simulate_check(args: argparse.Namespace) -> int:
    """check's false drains and detections at 0.5, 1 and 2% noise."""
    rows = []
    for noise in (0.5, 1.0, 2.0):
        false_drain, caught = check_rates(args.runs, args.threshold, noise, args.slow)
        rows.append({"noise_percent": noise, "runs": args.runs, "threshold_percent": args.threshold,
                     "slow_percent": args.slow, "false_drain_per_check": false_drain,
                     "detection_rate": caught})
    if args.json:
        print(json.dumps(rows))
    else:
        print("noise % | runs per set | false drains per check | detection of a node "
              f"{args.slow:g}% slow")
        for r in rows:
            print(f"{r['noise_percent']:g} | {r['runs']} | {r['false_drain_per_check']:.2g} | "
                  f"{r['detection_rate']:.6f}")
    return 0


def simulate(args: argparse.Namespace) -> int:
    if not 0 <= args.noise < 100 or not 0 <= args.slow < 1000 or not 0 < args.threshold < 1000:
        raise UserError("--noise takes 0 to 100, --slow 0 to 1000, --threshold above 0 (percent)")
    if args.runs > MAX_RUNS:
        raise UserError(f"--runs takes at most {MAX_RUNS}")
    if args.check:
        return simulate_check(args)
    if args.nodes > MAX_NODES or args.trials > MAX_TRIALS or args.nodes * args.runs > MAX_DRAWS:
        raise UserError(f"--nodes takes at most {MAX_NODES}, --trials {MAX_TRIALS}, and --nodes "
                        f"times --runs {MAX_DRAWS}")
    numpy = library("numpy", "python3-numpy")
    student_t = library("scipy.stats", "python3-scipy").t
    if args.nodes < 2:
        raise UserError("--nodes takes 2 or more: a slow node and a wrong one")
    if not 1 <= args.slow_nodes < args.nodes:
        raise UserError("--slow-nodes takes 1 to one fewer than --nodes")
    if args.survey_out:
        keep_existing(args.survey_out, args.force)  # before the trials, not after
    rng = numpy.random.default_rng(args.seed)
    scale = args.noise / 100 / (1.4826 * student_t.ppf(0.75, NOISE_DOF))
    known = float.fromhex(KNOWN_ONE_CORE_SUMS[100_000_000])
    right = Sums()
    right.partials[(100_000_000, 1)] = [known]  # what order_sum computes, known
    detected = false_alarms = healthy = wrong_found = wrong_alarms = splits = 0
    slow = args.slow_nodes
    started = time.time()
    for _ in range(args.trials):
        times = 1.0 + scale * rng.standard_t(NOISE_DOF, size=(args.nodes, args.runs))
        times[:slow] *= 1 + args.slow / 100  # nodes 0 .. slow - 1 slow
        runs = {i: times[i].tolist() for i in range(args.nodes)}
        medians = {i: statistics.median(r) for i, r in runs.items()}
        judged, _, _ = speed_rule(runs, medians, args.threshold)
        detected += sum(judged[i][3] for i in range(slow))
        false_alarms += sum(judged[i][3] for i in range(slow, args.nodes))
        healthy += args.nodes - slow
        splits += split_of(medians, args.threshold) is not None
        # Node 1's one-thread sums have one bit of the significand flipped
        # in one of its runs (a fault, not noise); the others' are right.
        flipped = flip_bit(known, int(rng.integers(0, 52)))
        sums = [known] * (args.runs - 1) + [flipped]
        wrong_found += any(right.check(v, 100_000_000, 1)[0] for v in sums)
        wrong_alarms += sum(right.check(known, 100_000_000, 1)[0]
                            for i in range(args.nodes) if i != 1)
    result = {"nodes": args.nodes, "slow_percent": args.slow, "noise_percent": args.noise,
              "runs": args.runs, "trials": args.trials, "threshold_percent": args.threshold,
              "slow_nodes": slow, "detection_rate": detected / (slow * args.trials),
              "false_alarm_rate": false_alarms / healthy, "split_rate": splits / args.trials,
              "wrong_sum_detection_rate": wrong_found / args.trials,
              "wrong_sum_false_alarm_rate": wrong_alarms / (args.trials * (args.nodes - 1)),
              "noise_model": f"Student t, {NOISE_DOF:g} degrees of freedom",
              "seconds": round(time.time() - started, 3)}
    if args.survey_out:
        write_simulated_survey(args, rng, scale)
    print(json.dumps(result) if args.json else "\n".join(f"{k}: {v}" for k, v in result.items()))
    return 0


def flip_bit(value: float, bit: int) -> float:
    """`value` with bit `bit` of its significand turned over."""
    (bits,) = struct.unpack("<Q", struct.pack("<d", value))
    (flipped,) = struct.unpack("<d", struct.pack("<Q", bits ^ (1 << bit)))
    return flipped


def write_simulated_survey(args: argparse.Namespace, rng: Any, scale: float) -> None:
    """One simulated fleet as a survey file, for timing the analysis."""
    known = float.fromhex(KNOWN_ONE_CORE_SUMS[100_000_000])

    def record(node: str, kind: str, seconds: float, wrong: bool) -> Dict[str, Any]:
        threads = 2 if kind == "all" else 1
        return {"schema": "largesum-record/1", "program": "largesum",
                "machine": {"host": node, "cpu_model": "Simulated CPU", "logical_cpus": 2,
                            "cpu": {"vendor": "Simulated", "family": 1, "model": 1, "stepping": 1,
                                    "microcode": None}, "governor": None, "boost": None},
                "openmp": {"proc_bind": "close"}, "kernel": {"name": "generic", "fma_eighths": 0},
                "placement": {"host": node, "allowed_cpus": [0, 1],
                              "threads": [{"thread": t, "cpu": t, "cpu_at_end": t}
                                          for t in range(threads)]},
                "threads": threads, "threads_requested": threads, "terms": 100_000_000,
                "sum": known + (math.ulp(known) if wrong and threads == 1 else 0.0) if threads == 1
                else TWO_THREAD_SUM, "seconds": seconds}
    nodes = {}
    for i in range(args.nodes):
        node = f"sim{i:05d}"
        runs = {}
        for kind, base in (("all", 0.01), ("one", 0.02)):
            times = base * (1.0 + scale * rng.standard_t(NOISE_DOF, size=args.runs))
            if i < args.slow_nodes:
                times *= 1 + args.slow / 100
            runs[kind] = {"threads": 2 if kind == "all" else 1, "status": 0, "reason": None,
                          "records": [record(node, kind, float(t), i == 1) for t in times]}
        nodes[node] = {"runs": runs, "problem": None}
    survey = {"format": FORMAT, "job": "simulated", "time_utc": records_time(time.time()),
              "program": "simulated", "terms": 100_000_000, "repeat": args.runs, "threads": "all",
              "timeout_s": 0, "nodes": nodes}
    try:
        write_whole(args.survey_out, json.dumps(survey) + "\n", args.force)
    except OSError as error:
        raise WriteError(f"cannot write {args.survey_out}: {why(error)}")
