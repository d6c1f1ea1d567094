"""Appends per second of korvane.StreamingProfile on one core.

A stream that already holds 10^5 values (m = 100) gets further values one at
a time, in a Python loop:
 - append only, the profile read once at the end (the comparisons of up to 64
   values then run together);
 - the newest left distance read after every append (every value compared at
   once, as a monitor that flags anomalies would);
 - with max_length = 10^5 (the oldest value leaves as each new one comes).
Every case runs in a fresh interpreter on one core (OMP_NUM_THREADS=1, CPU
affinity one core), in three rounds that each time the batch join of the
first 10^5 values and then a third of the appends: the join's pairs per
second, divided by the pairs one append compares (l, about 10^5), is the rate
the kernel allows on this core at that moment, and the ratio to it (the median
over the rounds) is what carries over to another machine or load. Then the
profile after 10^4 appends is compared with matrix_profile of the same values.

    .venv/bin/python benchmarks/bench_streaming.py [--appends 20000]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

M = 100
HELD = 100_000


def walk(n):
    return np.cumsum(np.random.default_rng(0).standard_normal(n))


def run_case(case, appends, rounds=3):
    import korvane

    per_round = appends // rounds
    T = walk(HELD + per_round * rounds)
    windows = HELD - M + 1
    W = windows - math.ceil(M / 4) - 1
    max_length = HELD if case == "max_length" else None
    stream = korvane.StreamingProfile(T[:HELD], M, max_length=max_length)
    rates, bounds = [], []
    for r in range(rounds):
        start = time.perf_counter()
        korvane.matrix_profile(T[:HELD], M)
        bounds.append(W * (W + 1) / 2 / (time.perf_counter() - start) / (windows + r * per_round))
        values = [float(x) for x in T[HELD + r * per_round : HELD + (r + 1) * per_round]]
        start = time.perf_counter()
        if case == "read_every_value":
            for x in values:
                stream.append(x)
                _ = stream.left_distances[-1]
        else:
            for x in values:
                stream.append(x)
            _ = stream.profile
        rates.append(per_round / (time.perf_counter() - start))
    ratios = [rate / bound for rate, bound in zip(rates, bounds)]
    print(
        json.dumps(
            {
                "appends_per_second": statistics.median(rates),
                "kernel_bound": statistics.median(bounds),
                "ratio": statistics.median(ratios),
            }
        )
    )


def in_fresh_process(case, appends):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    code = (
        "import os, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
        f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r}); "
        f"import bench_streaming; bench_streaming.run_case({case!r}, {appends})"
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True
    )
    result = json.loads(done.stdout.strip().splitlines()[-1])
    return result["appends_per_second"], result["kernel_bound"], result["ratio"]


def equality(appends=10_000):
    import korvane

    T = walk(HELD + appends)
    stream = korvane.StreamingProfile(T[:HELD], M)
    for x in T[HELD:]:
        stream.append(float(x))
    got, expected = stream.profile, korvane.matrix_profile(T, M)
    worst = 0.0
    for field in ("distances", "left_distances", "right_distances"):
        a, b = getattr(got, field), getattr(expected, field)
        assert np.array_equal(np.isinf(a), np.isinf(b))
        worst = max(worst, float(np.max(np.abs(a[np.isfinite(a)] - b[np.isfinite(b)]))))
    same_partner = float(np.mean(got.indices == expected.indices))
    print(
        f"after {appends} appends: largest difference from matrix_profile {worst:.2e} "
        f"(distances, left and right); same partner for {same_partner:.2%} of the windows"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--appends", type=int, default=20_000)
    args = parser.parse_args()
    print(f"stream of {HELD} values, m = {M}, values appended one at a time, one core")
    print(f"  {'case':<18} {'appends':>7} {'appends/s':>10} {'kernel bound':>13} {'ratio':>6}")
    for case, appends in (
        ("append_only", args.appends),
        ("read_every_value", args.appends // 10),
        ("max_length", args.appends // 10),
    ):
        rate, bound, ratio = in_fresh_process(case, appends)
        print(f"  {case:<18} {appends:>7} {rate:>10.0f} {bound:>13.0f} {ratio:>6.2f}")
    equality()


if __name__ == "__main__":
    main()
