"""Repeated calls, successful and failing, leave neither memory nor references
behind."""

import gc
import os
import sys

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

from calls import COMPUTING, SANITIZED, require

CALLS = 2000
WARM_UP = 200
# A leaked result or converted input of this series is 4 KiB (float64), so
# 2,000 leaks would add about 8 MiB; the allocator's own noise stays far
# below this bound.
N = 512
RSS_GROWTH_BOUND = 2 * 2**20


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def huge_view():
    """Claims 2**59 values over one: the result buffer cannot be allocated."""
    return as_strided(np.zeros(1), shape=(2**59,), strides=(8,), writeable=False)


def variants(fn, series):
    """(what happens, arguments, expected exception or None)."""

    def with_array(make):
        args = fn.arguments(series, 16)
        slot = fn.array_slots[0]
        args[slot] = make(args[slot])
        return args

    out = [
        ("in place", fn.arguments(series, 16), None),
        ("converted float32", with_array(lambda a: a.astype(np.float32)), None),
        ("complex array", with_array(lambda a: a.astype(np.complex128)), TypeError),
        ("window too long", with_array(lambda a: a[..., :8]), ValueError),
    ]
    if fn.slots[0] == 1 and not SANITIZED:
        out.append(("result too large", with_array(lambda a: huge_view()), MemoryError))
    if fn.has_window:
        out.append(("negative window", fn.arguments(series, -1), TypeError))
    return out


def run(kv, fn, args, error):
    if error is None:
        fn.call(kv, args)
        return
    try:
        fn.call(kv, args)
    except error:
        return
    raise AssertionError(f"{fn} did not raise {error.__name__}")


@pytest.mark.parametrize("fn", COMPUTING, ids=str)
def test_repeated_calls_do_not_leak(kv, fn):
    require(fn.name)
    series = np.random.default_rng(5).standard_normal(N)
    cases = variants(fn, series)
    watched = [a for _, args, _ in cases for a in args if isinstance(a, np.ndarray)]

    for _ in range(WARM_UP):
        for _, args, error in cases:
            run(kv, fn, args, error)
    gc.collect()
    refcounts = [sys.getrefcount(a) for a in watched]
    before = resident_bytes()

    for _ in range(CALLS):
        for _, args, error in cases:
            run(kv, fn, args, error)
    gc.collect()
    after = resident_bytes()

    print(
        f"\n{fn}: {len(cases)} kinds of call x {CALLS}: resident memory "
        f"{before / 2**20:.2f} MiB before, {after / 2**20:.2f} MiB after"
    )
    assert [sys.getrefcount(a) for a in watched] == refcounts
    if SANITIZED:
        return  # AddressSanitizer's quarantine holds freed memory back on purpose
    assert after - before < RSS_GROWTH_BOUND, (
        f"{fn}: resident memory grew from {before} to {after} bytes "
        f"over {CALLS} rounds of {[c[0] for c in cases]}"
    )


def test_calls_before_initialize_do_not_leak(kv):
    """The not-initialized RuntimeError path, with the module toggled around
    each call."""
    series = np.random.default_rng(6).standard_normal(N)
    fns = [fn for fn in COMPUTING if hasattr(kv, fn.name)]

    def round_of_calls():
        kv.finalize()
        try:
            for fn in fns:
                try:
                    fn.call(kv, fn.arguments(series, 16))
                except RuntimeError:
                    continue
                raise AssertionError(f"{fn} ran while not initialized")
        finally:
            kv.initialize()

    for _ in range(WARM_UP):
        round_of_calls()
    gc.collect()
    refcount = sys.getrefcount(series)
    before = resident_bytes()
    for _ in range(CALLS):
        round_of_calls()
    gc.collect()
    after = resident_bytes()
    assert sys.getrefcount(series) == refcount
    if not SANITIZED:
        assert after - before < RSS_GROWTH_BOUND
