"""One memory-footprint trial: does a call get past its allocations within a
given address-space margin?

`run_trial` starts a fresh interpreter with two OpenMP threads running this
file. It makes the call once on a small series (so that the OpenMP threads,
their stacks and the allocator's state exist), limits its address space
(RLIMIT_AS) to what it uses plus the margin, makes the call on a random walk
of `windows` windows of m values (the AB-join against 5,000 values, the batch
of two rows), and prints "result" when the call returns what it returns
without the limit, "different result" when not, "MemoryError" when the limit
stopped it.

The allocator is set so that the address space is the sum of what the call
holds at once: one arena for all threads (a thread's own arena reserves 64 MB
up front, into which a failing allocation would quietly fall back) and a
fixed threshold above which every block is mapped on its own and unmapped
when freed (the default threshold moves with what was freed before, so that
freed memory would be reused or not by chance). The figures are then the
same from one run to the next, whatever the threads' timing.

Used by tests/test_footprint.py and benchmarks/bench_footprint.py.
"""

import os
import subprocess
import sys

CALLS = [
    "_korvane.selfjoin",
    "_korvane.abjoin",
    "_korvane.selfjoin_batch",
    "korvane.matrix_profile",
    "korvane.matrix_profile (AB)",
]

ALLOCATOR = "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=65536"


def run_trial(call, windows, m, margin, python=sys.executable, timeout=3600):
    """The trial's verdict: "result", "different result" or "MemoryError"."""
    env = dict(os.environ, OMP_NUM_THREADS="2", GLIBC_TUNABLES=ALLOCATOR)
    proc = subprocess.run(
        [python, __file__, call, str(windows), str(m), str(margin)],
        capture_output=True,
        text=True,
        env=env,
        timeout=timeout,
    )
    if proc.returncode != 0:
        raise RuntimeError(f"the trial of {call} failed:\n{proc.stderr}")
    return proc.stdout.strip()


def trial(call, windows, m, margin):
    import gc
    import resource

    import numpy as np

    import _korvane
    import korvane

    def series(n, seed):
        return np.cumsum(np.random.default_rng(seed).standard_normal(n))

    def profile_arrays(p):
        return [
            np.asarray(a)
            for a in (
                p.distances,
                p.indices,
                p.left_distances,
                p.left_indices,
                p.right_distances,
                p.right_indices,
            )
        ]

    # Each call's inputs are made before the limit, so that only the call counts.
    T = series(windows + m - 1, 1)
    other = series(5000, 7)
    X = np.stack([T, T[::-1]])
    calls = {
        "_korvane.selfjoin": lambda: [_korvane.selfjoin(T, m)],
        "_korvane.abjoin": lambda: [_korvane.abjoin(T, other, m)],
        "_korvane.selfjoin_batch": lambda: [_korvane.selfjoin_batch(X, m)],
        "korvane.matrix_profile": lambda: profile_arrays(korvane.matrix_profile(T, m)),
        "korvane.matrix_profile (AB)": lambda: [
            np.asarray(korvane.matrix_profile(T, m, other=other).distances)
        ],
    }
    _korvane.initialize()
    # Once on a small series: a long series first would leave the allocator
    # holding memory and hide what the call needs.
    small = series(4 * m + 64, 3)
    _korvane.selfjoin(small, m)
    korvane.matrix_profile(small, m)
    page = resource.getpagesize()
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * page
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    gc.disable()
    resource.setrlimit(resource.RLIMIT_AS, (used + margin, hard))
    try:
        result = calls[call]()
    except MemoryError:
        return "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    expected = calls[call]()
    same = all(np.array_equal(a, b, equal_nan=True) for a, b in zip(result, expected))
    return "result" if same else "different result"


if __name__ == "__main__":
    call, windows, m, margin = sys.argv[1], *map(int, sys.argv[2:5])
    print(trial(call, windows, m, margin))
