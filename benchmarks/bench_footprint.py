"""Memory footprint of every join: the smallest address-space margin with
which a call completes, in bytes per window.

Each trial is a fresh interpreter with OMP_NUM_THREADS=2: it makes the call
once on a small series (so that the OpenMP threads and their stacks exist),
then limits its address space (RLIMIT_AS) to what it uses plus the margin and
makes the call on the measured series (m = 8, 2^17 windows by default; the
AB-join against 5,000 values, the batch of two rows). A bisection over the
margin finds the smallest one under which the call returns its result; the
table gives it per window of the series (of a row, for the batch).

    .venv/bin/python benchmarks/bench_footprint.py [--log2l 17] [--python PY]

--python runs the trials under another interpreter (e.g. another build's).
"""

import argparse
import json
import os
import subprocess
import sys

TRIAL = r"""
import resource, sys
import numpy as np
import _korvane, korvane

CALL, L, M, MARGIN = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
PAGE = resource.getpagesize()


def series(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


# Each call's inputs are made before the limit, so that only the call counts.
T = series(L + M - 1, 1)
other = series(5000, 7)
X = np.stack([T, T[::-1]])
CALLS = {
    "_korvane.selfjoin": lambda: _korvane.selfjoin(T, M),
    "_korvane.abjoin": lambda: _korvane.abjoin(T, other, M),
    "_korvane.selfjoin_batch": lambda: _korvane.selfjoin_batch(X, M),
    "korvane.matrix_profile": lambda: korvane.matrix_profile(T, M),
    "korvane.matrix_profile (AB)": lambda: korvane.matrix_profile(T, M, other=other),
}
_korvane.initialize()
# Once on a small series: the OpenMP threads and their stacks exist after it.
small = series(4 * M + 64, 3)
_korvane.selfjoin(small, M)
korvane.matrix_profile(small, M)
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * PAGE
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (used + MARGIN, hard))
try:
    CALLS[CALL]()
except MemoryError:
    print("MemoryError")
else:
    print("result")
"""

CALLS = [
    "_korvane.selfjoin",
    "_korvane.abjoin",
    "_korvane.selfjoin_batch",
    "korvane.matrix_profile",
    "korvane.matrix_profile (AB)",
]


def fits(python, call, l, m, margin):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    out = subprocess.run(
        [python, "-c", TRIAL, call, str(l), str(m), str(margin)],
        capture_output=True,
        text=True,
        env=env,
        timeout=3600,
    )
    return out.stdout.strip().endswith("result")


def smallest_margin(python, call, l, m, resolution):
    """Bisection over the margin in bytes per window."""
    low, high = 0, 64
    while not fits(python, call, l, m, high * l):
        low, high = high, 2 * high
        if high > 4096:
            raise RuntimeError(f"{call} needs more than 4096 bytes per window")
    while high - low > resolution:
        middle = (low + high) // 2
        if fits(python, call, l, m, middle * l):
            high = middle
        else:
            low = middle
    return high


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log2l", type=int, default=17)
    parser.add_argument("--m", type=int, default=8)
    parser.add_argument("--resolution", type=int, default=2, help="bytes per window")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--calls", nargs="*", default=CALLS)
    args = parser.parse_args()
    l = 2**args.log2l
    print(f"windows: 2^{args.log2l}, m = {args.m}, 2 threads")
    print(f"{'call':<30} {'bytes per window':>16}")
    results = {}
    for call in args.calls:
        results[call] = smallest_margin(args.python, call, l, args.m, args.resolution)
        print(f"{call:<30} {results[call]:>16}", flush=True)
    print(json.dumps(results))


if __name__ == "__main__":
    main()
