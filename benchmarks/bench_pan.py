"""What korvane.pan_profile costs next to the matrix_profile calls it stands
for: a sweep of window lengths against one matrix_profile call per length
(distances and indices), run alternately in one process; the median of the
per-repetition ratios of process CPU time (one thread by default: the least
disturbed by other load on the machine).

    OMP_NUM_THREADS=1 .venv/bin/python benchmarks/bench_pan.py [--n 16384] \
        [--windows 20:400:20] [--repeats 5]
"""

import argparse
import statistics
import time

import numpy as np

import korvane


def sweep(T, windows):
    return korvane.pan_profile(T, windows)


def separate(T, windows):
    return [korvane.matrix_profile(T, m) for m in windows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2**14)
    parser.add_argument("--windows", default="20:400:20", help="START:STOP:STEP, STOP included")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    start, stop, step = (int(part) for part in args.windows.split(":"))
    windows = range(start, stop + 1, step)
    T = np.cumsum(np.random.default_rng(0).standard_normal(args.n))
    sweep(T, windows[:2])  # warm up
    ratios = []
    for k in range(args.repeats):
        times = {}
        # Alternate which side runs first.
        for name in ("sweep", "separate") if k % 2 == 0 else ("separate", "sweep"):
            began = time.process_time()
            (sweep if name == "sweep" else separate)(T, windows)
            times[name] = time.process_time() - began
        ratios.append(times["sweep"] / times["separate"])
        print(
            f"repetition {k + 1}: sweep {times['sweep']:.2f} s, separate calls "
            f"{times['separate']:.2f} s, ratio {ratios[-1]:.3f}"
        )
    print(
        f"n = {args.n}, {len(windows)} window lengths {start}..{stop}: pan_profile / sum of "
        f"matrix_profile calls, median CPU-time ratio {statistics.median(ratios):.3f}"
    )


if __name__ == "__main__":
    main()
