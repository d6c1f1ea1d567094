"""The distance profile of one query (korvane.match's): raw distances come
from FFT sliding dot products where that pays, every distance whose rounding
could show is computed again directly, and the rules of the joins hold."""

import numpy as np
import pytest
from tests import reference

import _korvane
from korvane import _native, match


def _walk(n, seed, level=0.0):
    return level + np.cumsum(np.random.default_rng(seed).standard_normal(n))


def _hostile(n, m, seed, level=0.0):
    """A walk with a NaN run, an outlier of -9999, one of 1e300 (whose windows'
    squared distances overflow) and an exact copy of the query it returns."""
    T = _walk(n, seed, level)
    Q = T[n // 3 : n // 3 + m].copy()
    T[n // 10 : n // 10 + 20] = np.nan
    T[n // 2] = -9999.0
    T[(3 * n) // 4] = 1e300
    T[n // 5 : n // 5 + m] = Q
    return Q, T


@pytest.mark.parametrize(
    "n, m",
    [
        (5000, 100),  # one FFT block
        (20011, 37),  # several blocks, the last one short
        (50000, 1000),  # blocks longer than the shortest
        (9000, 4000),  # a query close to half the series
        (1500, 8),  # a series shorter than one block, a short query
    ],
)
@pytest.mark.parametrize("level", [0.0, 1e6])
def test_raw_distances_match_direct_ones(n, m, level):
    Q, T = _hostile(n, m, seed=n + m, level=level)
    got = _native.query_distances(Q, T, False)
    with np.errstate(over="ignore"):  # the squares of 1e300 overflow, as ours do
        want = reference.abjoin(T, Q, m, normalize=False)
    assert np.array_equal(np.isinf(got), np.isinf(want))
    finite = np.isfinite(want)
    assert finite.sum() > len(want) // 5
    np.testing.assert_allclose(got[finite], want[finite], rtol=1e-9, atol=1e-9)
    # The exact copy and the query's own window: distance 0, not rounding
    # (where no hostile value falls into them).
    copies = [w for w in (n // 5, n // 3) if np.isfinite(want[w])]
    assert np.all(got[copies] == 0.0)


# The raw transforms take blocks of 4,096 values, four blocks at a time: with
# m = 100 a block holds 3,997 windows, and neighbouring blocks share 99 values.
WINDOWS_PER_BLOCK = 4096 - 100 + 1


@pytest.mark.parametrize(
    "windows",
    [
        4 * WINDOWS_PER_BLOCK,  # one full batch
        6 * WINDOWS_PER_BLOCK + 1500,  # a last batch of three blocks, the last one short
        5 * WINDOWS_PER_BLOCK,  # a last batch of one full block
    ],
)
def test_hostile_values_in_the_values_blocks_share(windows):
    m = 100
    n = windows + m - 1
    T = _walk(n, seed=windows, level=300.0)
    Q = T[2000 : 2000 + m] + np.random.default_rng(1).normal(0, 0.01, m)
    blocks = -(-windows // WINDOWS_PER_BLOCK)
    # Each edge between two blocks gets one kind, so that every lane of a
    # batch holds one: an exact copy of the query across the edge, a NaN
    # run, a far value, a stretch at rest with noise of 1e-11, an outlier.
    copies = []
    for b in range(1, blocks):
        edge = b * WINDOWS_PER_BLOCK
        kind = (b - 1) % 5
        if kind == 0:
            copies.append(edge - m // 2)
            T[copies[-1] : copies[-1] + m] = Q
        elif kind == 1:
            T[edge - 5 : edge + 30] = np.nan
        elif kind == 2:
            T[edge + 50] = 1e300
        elif kind == 3:
            T[edge - 60 : edge + 160] = 7.0 + 1e-11 * np.random.default_rng(b).standard_normal(220)
        else:
            T[edge + m - 2] = -9999.0
    got = _native.query_distances(Q, T, False)
    with np.errstate(over="ignore"):  # the squares of 1e300 overflow, as ours do
        want = reference.abjoin(T, Q, m, normalize=False)
    assert np.array_equal(np.isinf(got), np.isinf(want))
    finite = np.isfinite(want)
    np.testing.assert_allclose(got[finite], want[finite], rtol=1e-9, atol=1e-9)
    assert np.all(got[copies] == 0.0)


def test_a_value_affects_only_the_windows_that_hold_it():
    m = 100
    Q, T = _hostile(30000, m, seed=3)
    clean = T.copy()
    clean[(3 * len(T)) // 4] = 0.0
    hostile, plain = _native.query_distances(Q, T, False), _native.query_distances(Q, clean, False)
    outlier = (3 * len(T)) // 4
    held = np.zeros(len(plain), dtype=bool)
    held[outlier - m + 1 : outlier + 1] = True
    assert np.isinf(hostile[held]).all()
    np.testing.assert_allclose(hostile[~held], plain[~held], rtol=1e-12)


@pytest.mark.parametrize("normalize", [True, False])
def test_a_query_with_a_missing_value_matches_nothing(normalize):
    T = _walk(10000, 5)
    Q = T[100:200].copy()
    Q[7] = np.nan
    assert np.isinf(_native.query_distances(Q, T, normalize)).all()


@pytest.mark.parametrize(
    "n, m, normalize", [(8000, 100, True), (700, 64, True), (700, 64, False), (1000, 3, False)]
)
def test_z_normalized_queries_and_short_series_are_the_ab_join(n, m, normalize):
    # z-normalized, or where one transform block would cost more than the
    # direct sums, the profile is the AB-join of T against the query, bit for bit.
    _korvane_initialized()
    Q, T = _hostile(n, m, seed=m)
    assert np.array_equal(
        _native.query_distances(Q, T, normalize), _korvane.abjoin(T, Q, m, normalize)
    )


def test_match_reports_direct_distances():
    Q, T = _hostile(40000, 100, seed=9, level=50.0)
    found = match(Q, T, k=5, normalize=False)
    assert [f.window for f in found][:2] == sorted([len(T) // 5, len(T) // 3])
    for f in found:
        window = T[f.window : f.window + len(Q)]
        assert f.distance == pytest.approx(np.sqrt(np.sum((window - Q) ** 2)), rel=1e-12, abs=0)


def _korvane_initialized():
    try:
        _korvane.initialize()
    except RuntimeError:
        pass


@pytest.mark.parametrize(
    "length, first, end",
    [
        (4099, 0, 0),  # no zone; blocks of partial sums, and a short tail
        (4099, 0, 26),  # the zone at the start
        (4099, 4080, 4110),  # the zone past the end
        (4099, 1020, 1031),  # the zone across a block of partial sums
        (13, 5, 6),  # shorter than a step of eight
        (1, 0, 0),
    ],
)
def test_distance_summary_is_that_of_the_finite_distances_outside_the_zone(length, first, end):
    rng = np.random.default_rng(length + first)
    D = np.abs(rng.standard_normal(length)) * 10.0 ** rng.integers(-8, 9, length)
    if length > 1:
        D[rng.integers(0, length, length // 10 + 1)] = np.inf
        D[rng.integers(0, length, length // 50 + 1)] = np.nan
    kept = np.isfinite(D)
    kept[first:end] = False
    rest = D[kept]
    count, lowest, highest, mean, spread = _native.distance_summary(D, first, end)
    assert count == len(rest)
    if count:
        assert (lowest, highest) == (rest.min(), rest.max())
        np.testing.assert_allclose([mean, spread], [rest.mean(), rest.std()], rtol=1e-12)
    else:
        assert np.isnan([lowest, highest, mean, spread]).all()


def test_distance_summary_without_finite_distances():
    D = np.array([np.inf, np.nan, 1.0, np.inf, 2.0, np.inf])
    assert _native.distance_summary(D, 2, 5)[0] == 0
    assert _native.distance_summary(D, 0, 0)[:3] == (2, 1.0, 2.0)
