"""Memory footprint of the joins: in a fresh interpreter with two OpenMP
threads, the address space is limited to what the process already uses plus
a margin of so many bytes per window, and the call must return exactly the
result it returns without a limit. A join that keeps a copy too many (a
partial profile per thread beside the result, room for local frames a series
does not have, bests beside the profiles made from them) needs more than the
margin and raises MemoryError instead. docs/memory.md gives the measured
figures (benchmarks/bench_footprint.py)."""

import os
import subprocess
import sys

import pytest

from calls import needs_plain_allocator

WINDOWS = 2**17
M = 8

TRIAL = """
import gc, resource, sys
import numpy as np
import _korvane, korvane

CALL, L, M, MARGIN = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
PAGE = resource.getpagesize()


def series(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


T = series(L + M - 1, 1)
other = series(5000, 7)
X = np.stack([T, T[::-1]])
CALLS = {
    "selfjoin": lambda: [_korvane.selfjoin(T, M)],
    "abjoin": lambda: [_korvane.abjoin(T, other, M)],
    "selfjoin_batch": lambda: [_korvane.selfjoin_batch(X, M)],
    "matrix_profile": lambda: [
        np.asarray(a) for a in (lambda p: (p.distances, p.indices, p.left_distances,
                                            p.left_indices, p.right_distances,
                                            p.right_indices))(korvane.matrix_profile(T, M))
    ],
}
_korvane.initialize()
# Once on a small series: the OpenMP threads (their stacks and allocator
# arenas) exist from then on. A long series first would leave the allocator
# holding its freed memory and hide what the call needs.
small = series(4 * M + 64, 3)
_korvane.selfjoin(small, M)
korvane.matrix_profile(small, M)
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * PAGE
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
gc.disable()
resource.setrlimit(resource.RLIMIT_AS, (used + MARGIN, hard))
try:
    result = CALLS[CALL]()
except MemoryError:
    print("MemoryError")
    sys.exit(0)
finally:
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
expected = CALLS[CALL]()
same = all(np.array_equal(a, b, equal_nan=True) for a, b in zip(result, expected))
print("result" if same else "different result")
"""


def run_trial(call, margin_per_window, windows=WINDOWS):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    proc = subprocess.run(
        [sys.executable, "-c", TRIAL, call, str(windows), str(M), str(margin_per_window * windows)],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


@needs_plain_allocator
# The margins stand 6 to 8 bytes per window above what the joins were seen to
# need (self-join 66, AB-join 80, batch 125 for two rows in flight,
# matrix_profile 114), which varies by a few bytes with the allocator's state
# from one fresh interpreter to the next.
@pytest.mark.parametrize(
    "call, bytes_per_window",
    [
        # The profile, the prepared series and one partial profile and one
        # block's scratch per thread.
        ("selfjoin", 72),
        ("abjoin", 88),
        # Two rows in flight, one per thread.
        ("selfjoin_batch", 2 * 68),
        # Distances, partners and the left and right profiles (48 bytes),
        # the prepared series and the bests of the two sides.
        ("matrix_profile", 122),
    ],
)
def test_join_fits_its_footprint(call, bytes_per_window):
    assert run_trial(call, bytes_per_window) == "result"


@needs_plain_allocator
def test_too_small_a_margin_raises_memory_error():
    # The same trial can fail: the margin is what makes the difference.
    assert run_trial("matrix_profile", 16) == "MemoryError"
