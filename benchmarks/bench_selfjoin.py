"""Throughput of selfjoin and selfjoin_batch.

For each function, mode, thread count and series length n (m = 100) it prints
the best wall time of a few runs, the pairs per second (a pair is one (row,
column) cell of the self-join triangle: W (W + 1) / 2 per series), the pairs
per second per thread and the peak resident memory of the process. Every case
runs in a fresh interpreter, so that the thread count (OMP_NUM_THREADS) and
the peak memory belong to that case alone. Then it compares selfjoin_batch
with a loop of selfjoin over 64 series of 4096 values.

    .venv/bin/python benchmarks/bench_selfjoin.py [--threads 1 2] [--max-log2n 18]
"""

import argparse
import json
import math
import os
import resource
import subprocess
import sys
import time

import numpy as np

M = 100


def pairs_per_series(n, m=M):
    e = math.ceil(m / 4)
    l = n - m + 1
    W = l - e - 1 if e + 1 < l else 0
    return W * (W + 1) // 2


def best_time(call, repeats):
    """Best wall time of the runs, and the process CPU time of that run."""
    best = (math.inf, math.inf)
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        call()
        best = min(best, (time.perf_counter() - wall, time.process_time() - cpu))
    return best


def run_case(function, n, normalize, batch):
    import _korvane

    _korvane.initialize()
    rng = np.random.default_rng(0)
    T = np.cumsum(rng.standard_normal((batch, n)), axis=1)
    if function == "selfjoin":

        def call():
            return _korvane.selfjoin(T[0], M, normalize)
    else:

        def call():
            return _korvane.selfjoin_batch(T, M, normalize)

    call()  # warm-up: starts the OpenMP threads, faults the pages in
    repeats = 3 if pairs_per_series(n) * batch < 2e9 else 1
    seconds, cpu_seconds = best_time(call, repeats)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"seconds": seconds, "cpu_seconds": cpu_seconds, "peak_mb": peak_mb}))


def run_ratio(normalize):
    import _korvane

    _korvane.initialize()
    T = np.cumsum(np.random.default_rng(1).standard_normal((64, 4096)), axis=1)
    batch, _ = best_time(lambda: _korvane.selfjoin_batch(T, M, normalize), 5)
    loop, _ = best_time(lambda: [_korvane.selfjoin(row, M, normalize) for row in T], 5)
    print(json.dumps({"batch": batch, "loop": loop}))


def in_child(threads, *args):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run(
        [sys.executable, __file__, "--child", *map(str, args)],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--min-log2n", type=int, default=12)
    parser.add_argument("--max-log2n", type=int, default=18)
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        kind, *rest = args.child
        if kind == "ratio":
            run_ratio(rest[0] == "True")
        else:
            run_case(kind, int(rest[0]), rest[1] == "True", int(rest[2]))
        return

    print(f"m = {M}; threads set by OMP_NUM_THREADS; {os.cpu_count()} cpus")
    print("seconds: best wall time; cpu s: process CPU time of that run, which")
    print("stays meaningful when other processes share the cpus")
    print(
        f"{'function':<15}{'mode':<7}{'threads':>8}{'n':>9}{'batch':>6}{'seconds':>10}"
        f"{'cpu s':>9}{'pairs/s':>11}{'pairs/s/thr':>13}{'peak MB':>9}"
    )
    for function in ("selfjoin", "selfjoin_batch"):
        for normalize in (True, False):
            for threads in args.threads:
                for log2n in range(args.min_log2n, args.max_log2n + 1):
                    n = 2**log2n
                    # The batch gets at least one series per thread and about
                    # as many pairs as a self-join of 2^16 values.
                    batch = 1
                    if function == "selfjoin_batch":
                        batch = max(threads, (2 ** max(0, 16 - log2n)) ** 2)
                    r = in_child(threads, function, n, normalize, batch)
                    rate = pairs_per_series(n) * batch / r["seconds"]
                    print(
                        f"{function:<15}{'znorm' if normalize else 'raw':<7}{threads:>8}"
                        f"{n:>9}{batch:>6}{r['seconds']:>10.4f}{r['cpu_seconds']:>9.3f}"
                        f"{rate:>11.3e}"
                        f"{rate / threads:>13.3e}{r['peak_mb']:>9.1f}",
                        flush=True,
                    )

    print()
    print("selfjoin_batch vs a loop of selfjoin, 64 series of 4096 values")
    print(f"{'mode':<7}{'threads':>8}{'batch s':>10}{'loop s':>10}{'loop/batch':>12}")
    for normalize in (True, False):
        for threads in args.threads:
            r = in_child(threads, "ratio", normalize)
            print(
                f"{'znorm' if normalize else 'raw':<7}{threads:>8}{r['batch']:>10.4f}"
                f"{r['loop']:>10.4f}{r['loop'] / r['batch']:>12.2f}",
                flush=True,
            )


if __name__ == "__main__":
    main()
