"""Side-by-side ratios for the tile kernel: this build against another build
(a checkout of an earlier main installed in its own venv), matrix_profile with
indices against _korvane.selfjoin, and every shape of AB-join and of batch
against its square reference.

Every case runs in a fresh interpreter with OMP_NUM_THREADS set; the two sides
of a ratio alternate, several repetitions each, and the ratio is taken of the
medians. On a shared machine the process CPU time of one thread is steadier
than wall time, so single-thread cases report CPU time; two-thread cases
report wall time.

    .venv/bin/python benchmarks/bench_tiles.py --baseline /path/to/other/.venv/bin/python
    .venv/bin/python benchmarks/bench_tiles.py --only shapes --threads 1
"""

import argparse
import json
import math
import statistics
import subprocess
import sys

MEASURE = r"""
import json, sys, time
import numpy as np
import _korvane
case = json.loads(sys.argv[1])
_korvane.initialize()
rng = np.random.default_rng(0)
kind, m = case["kind"], case["m"]
if kind == "selfjoin":
    T = rng.standard_normal(case["n"]).cumsum()
    call = lambda: _korvane.selfjoin(T, m, case["normalize"])
elif kind == "matrix_profile":
    import korvane
    T = rng.standard_normal(case["n"]).cumsum()
    call = lambda: korvane.matrix_profile(T, m, normalize=case["normalize"])
elif kind == "matrix_profile_ab":
    import korvane
    A = rng.standard_normal(case["n_A"]).cumsum()
    B = rng.standard_normal(case["n_B"]).cumsum()
    call = lambda: korvane.matrix_profile(A, m, normalize=case["normalize"], other=B)
elif kind == "abjoin":
    A = rng.standard_normal(case["n_A"]).cumsum()
    B = rng.standard_normal(case["n_B"]).cumsum()
    call = lambda: _korvane.abjoin(A, B, m, case["normalize"])
elif kind == "batch":
    X = rng.standard_normal((case["batch"], case["n"])).cumsum(axis=1)
    call = lambda: _korvane.selfjoin_batch(X, m, case["normalize"])
call()  # warm up: page in the code, let the thread pool start
wall, cpu = time.perf_counter(), time.process_time()
call()
print(json.dumps({"wall": time.perf_counter() - wall, "cpu": time.process_time() - cpu}))
"""


def self_join_pairs(n, m):
    e = math.ceil(m / 4)
    l = n - m + 1
    W = l - e - 1 if e + 1 < l else 0
    return W * (W + 1) // 2


def pairs(case):
    m = case["m"]
    if case["kind"] in ("selfjoin", "matrix_profile"):
        return self_join_pairs(case["n"], m)
    if case["kind"] in ("abjoin", "matrix_profile_ab"):
        return (case["n_A"] - m + 1) * (case["n_B"] - m + 1)
    return case["batch"] * self_join_pairs(case["n"], m)


def seconds(python, case, threads):
    env = {"OMP_NUM_THREADS": str(threads), "PATH": "/usr/bin:/bin"}
    out = subprocess.run(
        [python, "-c", MEASURE, json.dumps(case)],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    ).stdout
    result = json.loads(out)
    return result["cpu"] if threads == 1 else result["wall"]


def compare(label, first, second, threads, repeats):
    """first and second: (python, case). Prints the medians and their ratio
    (throughput of first / throughput of second)."""
    times = {0: [], 1: []}
    for _ in range(repeats):
        for side, (python, case) in enumerate((first, second)):
            times[side].append(seconds(python, case, threads))
    rate = [pairs(s) / statistics.median(times[i]) for i, (_, s) in enumerate((first, second))]
    print(
        f"{label:<46} {threads}  {rate[0]:10.3e} {rate[1]:10.3e}  {rate[0] / rate[1]:6.3f}",
        flush=True,
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", help="python of a venv with an earlier build")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--sizes",
        type=int,
        nargs="+",
        default=[2**16, 2**18],
        help="series lengths of the self-joins against the baseline",
    )
    parser.add_argument("--only", choices=["baseline", "indices", "shapes", "batches"])
    args = parser.parse_args()
    here = sys.executable
    print(f"{'case':<46} thr  {'pairs/s A':>10} {'pairs/s B':>10}  {'A / B':>6}")
    for threads in args.threads:
        if args.baseline and args.only in (None, "baseline"):
            cases = [
                dict(kind=kind, n=n, m=100, normalize=z)
                for kind in ("selfjoin", "matrix_profile")
                for n in args.sizes
                for z in (True, False)
            ]
            cases += [
                dict(kind=kind, n_A=n, n_B=n, m=100, normalize=z)
                for kind in ("abjoin", "matrix_profile_ab")
                for n in args.sizes[:1]
                for z in (True, False)
            ]
            cases += [
                dict(kind="batch", batch=64, n=4096, m=100, normalize=z) for z in (True, False)
            ]
            for case in cases:
                size = (
                    f"{case['batch']} x {case['n']}"
                    if case["kind"] == "batch"
                    else f"{case['n_A']} x {case['n_B']}"
                    if "n_A" in case
                    else str(case["n"])
                )
                mode = "znorm" if case["normalize"] else "raw"
                compare(
                    f"this / baseline: {case['kind']} {mode} {size}",
                    (here, case),
                    (args.baseline, case),
                    threads,
                    args.repeats,
                )
        if args.only in (None, "indices"):
            for n in (2**16,):
                compare(
                    f"matrix_profile / selfjoin, n=2^{int(math.log2(n))}",
                    (here, dict(kind="matrix_profile", n=n, m=100, normalize=True)),
                    (here, dict(kind="selfjoin", n=n, m=100, normalize=True)),
                    threads,
                    args.repeats,
                )
        if args.only in (None, "shapes"):
            square = dict(kind="abjoin", n_A=2**16, n_B=2**16, m=100, normalize=True)
            for n_A, n_B in ((2000, 2**20), (2**20, 2000), (400, 2**18), (2**18, 400)):
                compare(
                    f"abjoin {n_A} x {n_B} / 2^16 x 2^16",
                    (here, dict(kind="abjoin", n_A=n_A, n_B=n_B, m=100, normalize=True)),
                    (here, square),
                    threads,
                    args.repeats,
                )
        if args.only in (None, "batches"):
            reference = dict(kind="batch", batch=64, n=4096, m=100, normalize=True)
            for batch, n, m in ((100_000, 256, 32), (20_000, 1024, 64)):
                compare(
                    f"batch {batch} x {n}, m={m} / 64 x 4096",
                    (here, dict(kind="batch", batch=batch, n=n, m=m, normalize=True)),
                    (here, reference),
                    threads,
                    args.repeats,
                )


if __name__ == "__main__":
    main()
