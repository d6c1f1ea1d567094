"""The multi-dimensional profile side by side: against stumpy's mstump (run
in the peers' own environment, numba warmed up) and against d separate
one-dimensional matrix_profile calls on the same channels.

    python benchmarks/bench_multi.py [--n 32768] [--m 100] [--channels 3 8]
        [--threads 1 2] [--runs 3] [--peer-python /path/to/peers/python]

Each case runs in fresh processes with OMP_NUM_THREADS and NUMBA_NUM_THREADS
set to the thread count; the two sides alternate, each run timed by process
CPU time on one thread and by wall time on more, and the ratio is the
median of the per-run ratios. The peer's profile is also compared with ours
(largest difference of the distances) as a check that both computed the
same thing. Without --peer-python only the comparison with matrix_profile
runs.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def channels(d, n, seed=0):
    return np.cumsum(np.random.default_rng(seed).standard_normal((d, n)), axis=1)


def clock(threads):
    return time.process_time if threads == 1 else time.perf_counter


def worker(args):
    """One side of one case: warm up on a short series, then time `runs`
    calls (or the named alternation), print the seconds as JSON."""
    T = channels(args.d, args.n)
    tick = clock(args.threads)
    out = {}
    if args.side == "stumpy":
        import stumpy

        stumpy.mstump(T[:, :1000], args.m)  # numba compilation
        start = tick()
        P, I = stumpy.mstump(T, args.m)
        out["seconds"] = tick() - start
        if args.save:
            np.savez(args.save, P=P, I=I)
    else:
        import korvane

        korvane.multi_profile(T[:, :1000], args.m)
        korvane.matrix_profile(T[0, :1000], args.m)
        multi, separate = [], []
        for _ in range(args.runs):
            start = tick()
            mp = korvane.multi_profile(T, args.m)
            multi.append(tick() - start)
            start = tick()
            for c in range(args.d):
                korvane.matrix_profile(T[c], args.m)
            separate.append(tick() - start)
        out = {"seconds": multi[0], "multi": multi, "separate": separate}
        if args.save:
            np.savez(args.save, P=mp.distances, I=mp.indices)
    print(json.dumps(out))


def run_side(python, side, d, n, m, threads, runs, save=None):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), NUMBA_NUM_THREADS=str(threads))
    command = [
        python,
        __file__,
        "--worker",
        side,
        "--d",
        str(d),
        "--n",
        str(n),
        "--m",
        str(m),
        "--thread-count",
        str(threads),
        "--runs",
        str(runs),
    ]
    if save:
        command += ["--save", save]
    done = subprocess.run(command, env=env, check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2**15)
    parser.add_argument("--m", type=int, default=100)
    parser.add_argument("--channels", type=int, nargs="+", default=[3, 8])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--peer-python", default=None)
    parser.add_argument("--worker", choices=["korvane", "stumpy"])
    parser.add_argument("--d", type=int)
    parser.add_argument("--thread-count", dest="thread_count", type=int)
    parser.add_argument("--save")
    args = parser.parse_args()
    if args.worker:
        args.side, args.threads = args.worker, args.thread_count
        worker(args)
        return

    print(f"n = {args.n}, m = {args.m}; median of {args.runs} alternating runs")
    print(
        f"{'d':>3} {'threads':>7} {'multi / separate':>17} {'mstump / multi':>15} "
        f"{'max |P diff|':>13}"
    )
    for d in args.channels:
        for threads in args.threads:
            separate_ratios, peer_ratios, difference = [], [], float("nan")
            with tempfile.TemporaryDirectory() as folder:
                ours, theirs = os.path.join(folder, "ours.npz"), os.path.join(folder, "peer.npz")
                for run in range(args.runs):
                    mine = run_side(
                        sys.executable,
                        "korvane",
                        d,
                        args.n,
                        args.m,
                        threads,
                        1,
                        ours if run == 0 else None,
                    )
                    separate_ratios.append(mine["multi"][0] / mine["separate"][0])
                    if args.peer_python:
                        peer = run_side(
                            args.peer_python,
                            "stumpy",
                            d,
                            args.n,
                            args.m,
                            threads,
                            1,
                            theirs if run == 0 else None,
                        )
                        peer_ratios.append(peer["seconds"] / mine["seconds"])
                if args.peer_python:
                    P_ours, P_peer = np.load(ours)["P"], np.load(theirs)["P"]
                    finite = np.isfinite(P_ours) & np.isfinite(P_peer)
                    difference = float(np.abs(P_ours - P_peer)[finite].max())
            peer = f"{statistics.median(peer_ratios):15.1f}" if peer_ratios else f"{'-':>15}"
            print(
                f"{d:>3} {threads:>7} {statistics.median(separate_ratios):17.2f} {peer} "
                f"{difference:13.2e}",
                flush=True,
            )


if __name__ == "__main__":
    main()
