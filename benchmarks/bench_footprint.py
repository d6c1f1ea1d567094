"""Memory footprint of every join: the smallest address-space margin with
which a call completes, in bytes per window.

Each trial (tests/footprint_trial.py) is a fresh interpreter with
OMP_NUM_THREADS=2 and the allocator set so that its address space is what
the call holds at once: it makes the call once on a small series, then
limits its address space (RLIMIT_AS) to what it uses plus the margin and
makes the call on the measured series (m = 8, 2^17 windows by default; the
AB-join against 5,000 values, the batch of two rows). A bisection over the
margin finds the smallest one under which the call returns its result; the
table gives it per window of the series (of a row, for the batch).

    .venv/bin/python benchmarks/bench_footprint.py [--log2l 17] [--python PY]

--python runs the trials under another interpreter (e.g. another build's).
"""

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from footprint_trial import CALLS, run_trial  # noqa: E402


def fits(python, call, l, m, margin):
    verdict = run_trial(call, l, m, margin, python=python)
    if verdict == "different result":
        raise RuntimeError(f"{call} returned a different result under a margin of {margin} bytes")
    return verdict == "result"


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
