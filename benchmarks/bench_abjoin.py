"""Throughput of abjoin: for n_A = n_B = 2^lo .. 2^hi and m = 100, in both
modes and for each thread count, the best time of a few runs, the window
pairs per second (l_A * l_B / seconds), the same per thread, the pairs per
second of CPU time used by all threads (on a machine shared with other work
this shows the rate per busy core when the wall-clock figures cannot), and
the peak resident memory of the process after the call.

    .venv/bin/python benchmarks/bench_abjoin.py [--lo 12] [--hi 18] [--threads 1,2]

Each thread count runs in its own process, with OMP_NUM_THREADS set.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

M = 100


def measure(lo, hi):
    import numpy as np

    import _korvane

    _korvane.initialize()
    rng = np.random.default_rng(0)
    for exponent in range(lo, hi + 1):
        n = 2**exponent
        T1 = np.cumsum(rng.standard_normal(n))
        T2 = np.cumsum(rng.standard_normal(n))
        pairs = (n - M + 1) ** 2
        for normalize in (True, False):
            best, best_cpu, spent, runs = float("inf"), float("inf"), 0.0, 0
            # Up to five runs for the small sizes, one for the large ones.
            while runs < 1 or (spent < 1.0 and runs < 5):
                start, start_cpu = time.perf_counter(), time.process_time()
                _korvane.abjoin(T1, T2, M, normalize)
                elapsed = time.perf_counter() - start
                best_cpu = min(best_cpu, time.process_time() - start_cpu)
                best, spent, runs = min(best, elapsed), spent + elapsed, runs + 1
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
            print(
                json.dumps(
                    {
                        "n": n,
                        "normalize": normalize,
                        "seconds": best,
                        "cpu_seconds": best_cpu,
                        "pairs": pairs,
                        "peak_bytes": peak,
                    }
                ),
                flush=True,
            )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lo", type=int, default=12)
    parser.add_argument("--hi", type=int, default=18)
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        measure(args.lo, args.hi)
        return

    thread_counts = sorted({int(t) for t in args.threads.split(",")})
    print(f"abjoin, m = {M}, n_A = n_B, pairs = l_A * l_B")
    print(
        f"{'n':>8} {'mode':>6} {'threads':>7} {'seconds':>9} {'pairs/s':>10} "
        f"{'pairs/s/thread':>14} {'pairs/cpu-s':>11} {'peak MiB':>9} {'vs 1 thread':>11}"
    )
    single = {}
    rows = {}
    for threads in thread_counts:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        out = subprocess.run(
            [sys.executable, __file__, "--worker", "--lo", str(args.lo), "--hi", str(args.hi)],
            env=env,
            check=True,
            capture_output=True,
            text=True,
        ).stdout
        for line in out.splitlines():
            r = json.loads(line)
            rows[(r["n"], r["normalize"], threads)] = r
    # Sorted by size, z-normalized before raw, then by thread count.
    for (n, normalize, threads), r in sorted(
        rows.items(), key=lambda kv: (kv[0][0], not kv[0][1], kv[0][2])
    ):
        rate = r["pairs"] / r["seconds"]
        if threads == 1:
            single[(n, normalize)] = rate
        speedup = rate / single[(n, normalize)] if (n, normalize) in single else float("nan")
        mode = "z-norm" if normalize else "raw"
        print(
            f"{n:>8} {mode:>6} {threads:>7} {r['seconds']:>9.4f} {rate:>10.3e} "
            f"{rate / threads:>14.3e} {r['pairs'] / r['cpu_seconds']:>11.3e} "
            f"{r['peak_bytes'] / 2**20:>9.1f} {speedup:>10.2f}x"
        )


if __name__ == "__main__":
    main()
