"""matrix_profile(T, m, k=K): the k nearest windows of every window, against
a brute-force reference that sorts every window's direct distances."""

import math

import numpy as np
import pytest

import korvane
import reference

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]
JOINS = [pytest.param(False, id="self"), pytest.param(True, id="ab")]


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


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("ab", JOINS)
@pytest.mark.parametrize("k", [2, 5])
def test_the_k_nearest_windows_of_every_window(normalize, ab, k):
    T = hostile(700, seed=1)
    other = hostile(500, seed=2) if ab else None
    m = 16
    mp = korvane.matrix_profile(T, m, normalize=normalize, other=other, k=k)
    assert_nearest(mp, T, m, k, normalize, other)
    single = korvane.matrix_profile(T, m, normalize=normalize, other=other)
    np.testing.assert_allclose(mp.distances[:, 0], single.distances, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("n, other_n", [(40, None), (30, 22), (22, None)])
def test_too_few_candidates_leave_inf_and_minus_one(normalize, n, other_n):
    """m = 16, k = 18: a self-join of 40 values has 25 windows, none with 18
    outside its zone; of 22 values, windows 2 to 4 have none at all."""
    rng = np.random.default_rng(3)
    T = np.cumsum(rng.standard_normal(n))
    other = None if other_n is None else np.cumsum(rng.standard_normal(other_n))
    k = 18
    mp = korvane.matrix_profile(T, 16, normalize=normalize, other=other, k=k)
    assert_nearest(mp, T, 16, k, normalize, other)
    assert np.isinf(mp.distances[:, -1]).any()


def test_near_flat_windows_are_compared_in_their_own_frames():
    rng = np.random.default_rng(4)
    T = rng.standard_normal(900)
    T[300:500] = 5 + 1e-9 * rng.standard_normal(200)
    m, k = 30, 3
    mp = korvane.matrix_profile(T, m, k=k)
    truth = reference.exact_selfjoin(T, m)
    np.testing.assert_allclose(mp.distances[:, 0], truth, rtol=1e-6, atol=1e-6)
    assert np.all(np.isfinite(mp.distances))
    # Their sides too: the pairs found in their frames enter both.
    left, right = reference.exact_left_right(T, m)
    for got, expected in ((mp.left_distances, left), (mp.right_distances, right)):
        finite = np.isfinite(expected)
        assert np.array_equal(np.isfinite(got), finite)
        np.testing.assert_allclose(got[finite], expected[finite], rtol=1e-6, atol=1e-6)


def test_k_one_is_the_single_neighbour_profile():
    T = hostile(500, seed=5)
    one = korvane.matrix_profile(T, 20, k=1)
    assert one.distances.ndim == 1 and one.left_distances is not None


@pytest.mark.parametrize(
    "k, error, words",
    [
        (0, ValueError, "k must be at least 1"),
        (2.0, TypeError, "k must be an int"),
        (True, TypeError, "k must be an int"),
    ],
)
def test_bad_k_is_named(k, error, words):
    with pytest.raises(error, match=words):
        korvane.matrix_profile(hostile(500, 6), 16, k=k)
