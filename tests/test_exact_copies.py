"""Windows with an exact copy elsewhere: their distance is 0 (or rounding of
it) in the plain profiles of `_korvane` too, within the joins' bound, although
converting a pair value near its largest to a distance magnifies its rounding
(sqrt(2 (m - R)) is 1.4e-6 for R off by 1e-12)."""

import numpy as np
import pytest

import _korvane
import reference
from test_outliers import exact_raw

M = 32


def walk(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


def copied(n=1200, seed=0, shift=0.0):
    """A random walk with one stretch of 150 values copied (plus `shift`)."""
    T = walk(n, seed)
    T[800:950] = T[200:350] + shift
    return T


def periodic(n=1200):
    """A signal whose every window has copies: period 50 exactly."""
    return np.tile(walk(50, 3), n // 50)


SERIES = [
    pytest.param(copied, id="copied-stretch"),
    pytest.param(lambda: copied(shift=1e3), id="copied-and-shifted"),
    pytest.param(periodic, id="periodic"),
]


def largest_error(got, exact, normalize):
    assert np.array_equal(np.isinf(got), np.isinf(exact))
    finite = np.isfinite(exact)
    error = np.abs(got[finite] - exact[finite])
    if not normalize:
        # Relative, and absolute against a scale of the data for exact zeros.
        error = error / np.maximum(exact[finite], 1.0)
    return error.max()


@pytest.mark.parametrize("make", SERIES)
def test_self_join(kv, make):
    T = make()
    assert (
        largest_error(_korvane.selfjoin(T, M, True), reference.exact_selfjoin(T, M), True) <= 1e-6
    )
    assert largest_error(_korvane.selfjoin(T, M, False), exact_raw(T, M), False) <= 1e-9
    batch = _korvane.selfjoin_batch(np.stack([T, T[::-1]]), M, True)
    assert largest_error(batch[0], reference.exact_selfjoin(T, M), True) <= 1e-6


@pytest.mark.parametrize("make", SERIES)
def test_ab_join(kv, make):
    T = make()
    other = np.concatenate([walk(300, 9), T[100:400]])
    exact = reference.exact_abjoin(T, other, M)
    assert largest_error(_korvane.abjoin(T, other, M, True), exact, True) <= 1e-6
    assert largest_error(_korvane.abjoin(T, other, M, False), exact_raw(T, M, other), False) <= 1e-9
