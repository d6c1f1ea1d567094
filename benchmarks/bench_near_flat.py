"""What near-flat stretches and rests cost: the z-normalized self-join of a
random walk whose tenth is held at its level with noise of 1e-9 of that level,
and of one that rests at level 5 with noise of 1e-5 for 16 of every 40 values,
against the plain walk of the same length (n = 2^16, m = 100 by default).

Windows that flat are too flat for the recurrence in the series' frame and
are computed again in frames of their own; the resting walk's events must not
count as far from its resting level. This prints the time ratios
near-flat / plain and resting / plain, for _korvane.selfjoin and
korvane.matrix_profile.

With --baseline DIR (a directory holding another build's _korvane module and,
optionally, its korvane package), it also prints the ratio of the plain walk's
time under this build to its time under that one (a speed of at least 0.97
means a ratio of at most 1/0.97).

Every run is a fresh interpreter with OMP_NUM_THREADS=1, timed by its process
CPU time; the cases alternate and each ratio is the median over --repeats
rounds, which keeps a shared machine's drift out of the ratios.

    .venv/bin/python benchmarks/bench_near_flat.py [--log2n 16] [--m 100]
        [--repeats 5] [--baseline DIR]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

SHAPES = ("plain", "near-flat", "resting")


def walk(n, shape):
    rng = np.random.default_rng(0)
    T = np.cumsum(rng.standard_normal(n))
    if shape == "near-flat":
        start, length = int(0.45 * n), n // 10
        level = T[start]
        T[start : start + length] = level + 1e-9 * abs(level) * rng.standard_normal(length)
    elif shape == "resting":
        resting = np.arange(n) % 40 < 16
        T[resting] = 5.0 + 1e-5 * rng.standard_normal(resting.sum())
    return T


def run_case(function, n, m, shape):
    """In a fresh interpreter: the process CPU seconds of one join."""
    T = walk(n, shape)
    if function == "selfjoin":
        import _korvane

        _korvane.initialize()

        def call():
            return _korvane.selfjoin(T, m, True)
    else:
        import korvane

        def call():
            return korvane.matrix_profile(T, m)

    start = time.process_time()
    call()
    print(json.dumps(time.process_time() - start))


def measure(function, n, m, shape, path=None):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    if path is not None:
        env["PYTHONPATH"] = os.pathsep.join([path, os.path.join(path, "python")])
    code = (
        f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r}); "
        f"import bench_near_flat as b; b.run_case({function!r}, {n}, {m}, {shape!r})"
    )
    out = subprocess.run(
        [sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True
    ).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log2n", type=int, default=16)
    parser.add_argument("--m", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--baseline", help="directory of another build to compare with")
    args = parser.parse_args()
    n, m = 2**args.log2n, args.m

    functions = ["selfjoin", "matrix_profile"]
    if args.baseline and not os.path.isdir(os.path.join(args.baseline, "python", "korvane")):
        functions = ["selfjoin"]
    print(f"n = {n}, m = {m}, one thread, medians of {args.repeats} alternating rounds")
    for function in functions:
        ratios = {shape: [] for shape in SHAPES[1:]}
        baseline = []
        for _ in range(args.repeats):
            plain = measure(function, n, m, "plain")
            for shape, shape_ratios in ratios.items():
                shape_ratios.append(measure(function, n, m, shape) / plain)
            if args.baseline:
                baseline.append(plain / measure(function, n, m, "plain", args.baseline))
        for shape, shape_ratios in ratios.items():
            print(f"{function:15s} {shape} / plain: {statistics.median(shape_ratios):.3f}")
        if baseline:
            print(f"{function:15s} plain, this build / baseline: {statistics.median(baseline):.3f}")


if __name__ == "__main__":
    main()
