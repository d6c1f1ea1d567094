"""The k nearest windows of every window by brute force, a hostile series
for them, and the checks of a k-nearest profile against both."""

import math

import numpy as np

import reference


def brute_nearest(T, m, k, normalize, other=None):
    """Every usable window's k nearest usable windows (outside the exclusion
    zone in a self-join), by direct distances: (distances, candidate counts)."""
    A, a_use, a_nonfinite = reference._usable_windows(T, m, normalize)
    B, b_use, _ = (
        (A, a_use, None) if other is None else reference._usable_windows(other, m, normalize)
    )
    e = reference.exclusion_zone(m)
    l = len(A)
    distances = np.full((l, k), np.inf)
    for i in np.flatnonzero(a_use):
        allowed = b_use.copy()
        if other is None:
            allowed &= np.abs(np.arange(len(B)) - i) > e
        d = np.sort(np.sqrt(((B[allowed] - A[i]) ** 2).sum(axis=1)))[:k]
        distances[i, : len(d)] = d
    if other is None and normalize:
        # A window with no partner outside the zone at all: the distance of
        # zero correlation, as with k = 1.
        idx = np.arange(l)
        partnerless = (idx - e <= 0) & (idx + e >= l - 1) & ~a_nonfinite
        distances[partnerless, 0] = math.sqrt(2 * m)
    return distances


def hostile(n, seed):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n))
    T[30] = np.nan
    T[150:154] = np.inf
    T[300:340] = 2.0  # flat windows, and identical ones (ties)
    T[420] = -9999.0
    return T


def assert_sides(mp, T, m, normalize):
    """A self-join's left and right profiles keep k = 1: each window's nearest
    partner before its zone and after it, at the distance of that pair."""
    left, right = reference.selfjoin_sides(T, m, normalize)
    for got, index, expected in (
        (mp.left_distances, mp.left_indices, left),
        (mp.right_distances, mp.right_indices, right),
    ):
        assert got.shape == index.shape == expected.shape
        assert np.array_equal(np.isinf(got), np.isinf(expected))
        finite = np.isfinite(expected)
        np.testing.assert_allclose(got[finite], expected[finite], rtol=1e-7, atol=1e-7)
        assert np.all((index >= 0) == finite)
        rows = np.flatnonzero(finite)
        direct = reference.pair_distances(T, m, rows, index[rows], normalize)
        np.testing.assert_allclose(direct, got[rows], rtol=1e-7, atol=1e-7)


def assert_nearest(mp, T, m, k, normalize, other=None):
    expected = brute_nearest(T, m, k, normalize, other)
    l = len(T) - m + 1
    assert mp.distances.shape == mp.indices.shape == (l, k)
    if other is None:
        assert_sides(mp, T, m, normalize)
    else:
        assert mp.left_distances is None and mp.right_distances is None
    assert np.array_equal(np.isinf(mp.distances), np.isinf(expected))
    finite = np.isfinite(expected)
    np.testing.assert_allclose(mp.distances[finite], expected[finite], rtol=1e-7, atol=1e-7)
    # Nearest first, -1 exactly where +inf (but for a partnerless window).
    assert np.all(np.diff(np.where(np.isinf(mp.distances), 1e300, mp.distances), axis=1) >= 0)
    found = mp.indices >= 0
    assert np.all(found | np.isinf(mp.distances) | (mp.distances == math.sqrt(2 * m)))
    assert np.all(np.isinf(mp.distances) <= ~found)
    # Each partner once, outside the zone, at the distance reported (ties
    # may pick either of equally near windows).
    for i in range(l):
        partners = mp.indices[i][found[i]]
        assert len(set(partners.tolist())) == len(partners)
        if other is None:
            assert np.all(np.abs(partners - i) > mp.exclusion_zone)
        if len(partners):
            recomputed = reference.pair_distances(
                T, m, np.full(len(partners), i), partners, normalize, other
            )
            np.testing.assert_allclose(recomputed, mp.distances[i][found[i]], rtol=1e-7, atol=1e-7)
