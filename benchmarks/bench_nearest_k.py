"""What the k nearest neighbours cost: matrix_profile(T, m, k=5) against k=1
in the same process, and against the peer library stumpy's stump(T, m, k=5)
in its own interpreter (the peers venv, numba warmed up), alternating;
process CPU time of each call (summed over its threads: the least disturbed
by other load on a shared machine), median of the repetitions. Also checks
that both give the same k nearest distances.

With --isa, also k=5 on the instruction set chosen at import (AVX-512 where
the CPU has it) against KORVANE_ISA=avx2, each in a process of its own,
alternating in every repetition.

    OMP_NUM_THREADS=1 .venv/bin/python benchmarks/bench_nearest_k.py \
        [--n 65536] [--m 100] [--repeats 3] [--peer /work/peers-venv/bin/python] [--isa]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np

import korvane

# stumpy in an interpreter of its own: warmed up on a short series, then
# timed on the series; the distances go to a file for the comparison.
PEER = textwrap.dedent("""
    import sys, time
    import numpy as np
    import stumpy
    T = np.load(sys.argv[1])
    m, k = int(sys.argv[2]), int(sys.argv[3])
    stumpy.stump(T[:2000], m, k=k)
    began = time.process_time()
    out = stumpy.stump(T, m, k=k)
    print(time.process_time() - began)
    np.save(sys.argv[4], out[:, :k].astype(float))
""")


# One k-nearest join in an interpreter of its own, on the instruction set its
# environment chooses: warmed up on a short series, then timed on the series.
OURS = textwrap.dedent("""
    import sys, time
    import numpy as np
    import korvane
    from korvane import _native
    T = np.load(sys.argv[1])
    m, k = int(sys.argv[2]), int(sys.argv[3])
    korvane.matrix_profile(T[:5000], m, k=k)
    began = time.process_time()
    korvane.matrix_profile(T, m, k=k)
    print(_native.kernel_isa(), time.process_time() - began)
""")


def timed(call):
    began = time.process_time()
    result = call()
    return time.process_time() - began, result


def ours_under(isa, series, m, k):
    """The instruction set a process ran k-nearest on and its CPU time: the
    one KORVANE_ISA names, or the widest the CPU has for None."""
    env = {name: value for name, value in os.environ.items() if name != "KORVANE_ISA"}
    if isa is not None:
        env["KORVANE_ISA"] = isa
    run = subprocess.run(
        [sys.executable, "-c", OURS, series, str(m), str(k)],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    chosen, seconds = run.stdout.split()
    return chosen, float(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2**16)
    parser.add_argument("--m", type=int, default=100)
    parser.add_argument("--k", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--peer", default=None, help="python of a venv with stumpy")
    parser.add_argument(
        "--isa", action="store_true", help="also the chosen instruction set against avx2"
    )
    args = parser.parse_args()
    T = np.cumsum(np.random.default_rng(0).standard_normal(args.n))
    korvane.matrix_profile(T[:5000], args.m, k=args.k)  # warm up
    threads = os.environ.get("OMP_NUM_THREADS", "all")

    ratios_k1, ratios_peer, ratios_isa = [], [], []
    widest = None
    with tempfile.TemporaryDirectory() as tmp:
        series = os.path.join(tmp, "T.npy")
        np.save(series, T)
        peer_out = os.path.join(tmp, "peer.npy")
        for r in range(args.repeats):
            one, _ = timed(lambda: korvane.matrix_profile(T, args.m))
            many, mp = timed(lambda: korvane.matrix_profile(T, args.m, k=args.k))
            ratios_k1.append(one / many)  # throughput of k over that of k = 1
            line = f"repetition {r + 1}: k=1 {one:.2f} s, k={args.k} {many:.2f} s"
            if args.peer:
                env = dict(os.environ)
                if threads != "all":
                    env["NUMBA_NUM_THREADS"] = threads
                run = subprocess.run(
                    [args.peer, "-c", PEER, series, str(args.m), str(args.k), peer_out],
                    capture_output=True,
                    text=True,
                    env=env,
                    check=True,
                )
                peer = float(run.stdout.split()[-1])
                ratios_peer.append(peer / many)
                line += f", stumpy stump(k={args.k}) {peer:.2f} s"
                theirs = np.load(peer_out)
                ours = mp.distances
                line += (
                    f", largest difference of the k distances "
                    f"{np.max(np.abs(np.sort(theirs, axis=1) - ours)):.2e}"
                )
            if args.isa:
                widest, wide = ours_under(None, series, args.m, args.k)
                _, narrow = ours_under("avx2", series, args.m, args.k)
                ratios_isa.append(narrow / wide)
                line += f", k={args.k} on {widest} {wide:.2f} s, on avx2 {narrow:.2f} s"
            print(line, flush=True)
    print(
        f"n = {args.n}, m = {args.m}, threads = {threads}: throughput of k = {args.k} / k = 1: "
        f"median {statistics.median(ratios_k1):.3f}"
    )
    if ratios_isa:
        print(
            f"  korvane k = {args.k} on {widest} against avx2: median "
            f"{statistics.median(ratios_isa):.2f}x faster "
            f"{[round(ratio, 2) for ratio in ratios_isa]}"
        )
    if ratios_peer:
        print(
            f"  korvane k = {args.k} against stumpy stump(k = {args.k}): median "
            f"{statistics.median(ratios_peer):.1f}x faster"
        )


if __name__ == "__main__":
    sys.exit(main())
