"""Computations under an address-space limit: in a fresh interpreter the limit
is set a little above what the process already uses, in steps from nothing
to enough, and the same call is made under each limit. Every allocation of a
call, the result buffer, the working arrays before a join's parallel region
and the scratch of the blocks inside it, is therefore the first one to fail
under some limit. Each call must raise MemoryError or return exactly the
result it returns without a limit, and the module must go on working."""

import json
import os
import subprocess
import sys

import pytest

from calls import COMPUTING, needs_plain_allocator, require

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

SWEEP = """
import gc, json, resource, sys
import numpy as np
sys.path.insert(0, TESTS_DIR)
import _korvane as k
from calls import COMPUTING, as_arrays

fn = next(f for f in COMPUTING if f.name == NAME)
PAGE = resource.getpagesize()

def series(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))

def address_space():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * PAGE

def same(a, b):
    return all(np.array_equal(x, y, equal_nan=True) for x, y in zip(as_arrays(a), as_arrays(b)))

k.initialize()
args = fn.arguments(series(N, 1), M)
small = fn.arguments(series(64, 2), 8)
# Made once without a limit: the results to compare with, and the OpenMP
# worker threads, whose creation needs address space for their stacks.
expected, small_expected = fn.call(k, args), fn.call(k, small)

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
outcomes = []
# Nothing may be freed between measuring the address space and the call.
gc.disable()
for extra in range(0, MAX_EXTRA, STEP):  # until the call succeeds
    result = None
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + extra, hard))
    try:
        result = fn.call(k, args)
        outcome = "result"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    if result is not None and not same(result, expected):
        outcome = "wrong result"
    if not same(fn.call(k, small), small_expected):
        outcome += ", then a wrong small result"
    outcomes.append(outcome)
    if outcome == "result":
        break
print(json.dumps(outcomes))
"""

# (N, m, step): the step is finer than every working array of the call, so
# that each allocation is the first to fail under some limit. The sweep stops
# at the first limit under which the call succeeds, at most 64 MiB up.
SIZES = {
    "sliding_dot_product": (2**16, 100, 64 * 2**10),
    "compute_mean_std": (2**16, 100, 32 * 2**10),
    "selfjoin": (6000, 50, 8 * 2**10),
    "selfjoin_batch": (3000, 50, 8 * 2**10),
    "abjoin": (6000, 50, 8 * 2**10),
}
MAX_EXTRA = 64 * 2**20


@needs_plain_allocator
@pytest.mark.parametrize("fn", COMPUTING, ids=str)
def test_allocation_failures_raise_memory_error(fn):
    require(fn.name)
    n, m, step = SIZES[fn.name]
    script = (
        f"TESTS_DIR = {TESTS_DIR!r}\nNAME = {fn.name!r}\nN, M = {n}, {m}\n"
        f"MAX_EXTRA, STEP = {MAX_EXTRA}, {step}\n" + SWEEP
    )
    # Allocations from 16 KiB up get their own mapping, so that each one needs
    # new address space instead of reusing memory freed by an earlier call.
    env = dict(os.environ, OMP_NUM_THREADS="2", MALLOC_MMAP_THRESHOLD_=str(16 * 2**10))
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=180
    )
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    print(
        f"\n{fn}: {outcomes.count('MemoryError')} MemoryError, "
        f"{outcomes.count('result')} results out of {len(outcomes)} limits"
    )
    assert set(outcomes) <= {"MemoryError", "result"}, outcomes
    assert outcomes[0] == "MemoryError" and outcomes[-1] == "result", outcomes
