"""matrix_profile(T, m, k=K): the k nearest windows of every window, against
a brute-force reference that sorts every window's direct distances."""

import numpy as np
import pytest

import korvane
import reference
from nearest_lists import assert_nearest, hostile

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]
JOINS = [pytest.param(False, id="self"), pytest.param(True, id="ab")]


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
@pytest.mark.parametrize("ab", JOINS)
def test_rows_that_cross_column_chunks(normalize, ab):
    """Rows longer than two chunks of 1,024 columns: the rows that go through
    a chunk together hand their running products on to the next chunk, and
    the rows of a band start where the exclusion zone or the chunk says."""
    T = hostile(2400, seed=7)
    other = hostile(2300, seed=8) if ab else None
    m, k = 16, 3
    mp = korvane.matrix_profile(T, m, normalize=normalize, other=other, k=k)
    assert_nearest(mp, T, m, k, normalize, other)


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
