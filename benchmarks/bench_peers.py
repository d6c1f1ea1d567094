"""korvane against peer libraries installed in the same environment, on the
same random walks: seconds per self-join (best of a few runs, after one
warm-up call that lets JIT-compiled peers compile) and the ratio
peer / korvane, plus the largest difference between the two profiles as a
check that both computed the same thing. Peers that are not installed are
skipped. Peers compared: stumpy (stump, z-normalized; aamp, raw).

    python benchmarks/bench_peers.py [--lo 12] [--hi 16] [--m 100]

Both sides use every core the machine offers.
"""

import argparse
import time

import numpy as np

import _korvane


def best_time(call, runs):
    call()  # warm-up (JIT compilation, page faults)
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def peers():
    try:
        import stumpy
    except ImportError:
        return {}
    return {
        ("stumpy.stump", True): lambda T, m: stumpy.stump(T, m)[:, 0].astype(np.float64),
        ("stumpy.aamp", False): lambda T, m: stumpy.aamp(T, m)[:, 0].astype(np.float64),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lo", type=int, default=12)
    parser.add_argument("--hi", type=int, default=16)
    parser.add_argument("--m", type=int, default=100)
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()

    _korvane.initialize()
    available = peers()
    if not available:
        print("no peer library installed (pip install stumpy)")
        return
    print(f"self-join, m = {args.m}")
    print(
        f"{'peer':>14} {'n':>8} {'korvane s':>10} {'peer s':>10} {'peer/korvane':>13} "
        f"{'max |diff|':>11}"
    )
    rng = np.random.default_rng(0)
    for exponent in range(args.lo, args.hi + 1):
        T = np.cumsum(rng.standard_normal(2**exponent))
        for (name, normalize), peer in available.items():
            ours, ours_profile = best_time(
                lambda T=T, normalize=normalize: _korvane.selfjoin(T, args.m, normalize), args.runs
            )
            theirs, their_profile = best_time(lambda T=T, peer=peer: peer(T, args.m), args.runs)
            diff = np.max(np.abs(ours_profile - their_profile))
            print(
                f"{name:>14} {2**exponent:>8} {ours:>10.4f} {theirs:>10.4f} "
                f"{theirs / ours:>13.1f} {diff:>11.2e}",
                flush=True,
            )


if __name__ == "__main__":
    main()
