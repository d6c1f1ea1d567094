"""Regime changes from the arcs of a self-join profile."""

from __future__ import annotations

import numpy as np
import pytest

import korvane
from profiles import reference_profile

M = 20


@pytest.fixture(scope="module")
def two_regimes():
    """A sine of period 16, then from 500 on a sawtooth of period 27."""
    rng = np.random.default_rng(3)
    t = np.arange(1000)
    T = np.where(t < 500, np.sin(2 * np.pi * t / 16), (t % 27) / 13.5 - 1.0)
    return T + 0.1 * rng.standard_normal(1000), 500


def test_change_between_two_regimes_is_found_within_m(two_regimes):
    T, change = two_regimes
    positions, curve = korvane.regimes(reference_profile(T, M), 2)
    assert positions.dtype == np.int64 and curve.dtype == np.float64
    assert len(positions) == 1 and abs(int(positions[0]) - change) <= M
    assert curve.shape == (len(T) - M + 1,)
    assert curve.min() >= 0 and curve.max() == 1.0


def test_curve_counts_crossing_arcs_against_random_arcs():
    """The curve checked by counting, arc by arc, on a small profile with
    some windows without a neighbour."""
    T = np.random.default_rng(4).standard_normal(90)
    T[40] = np.nan
    mp = reference_profile(T, 5)
    L = 7
    positions, curve = korvane.regimes(mp, 3, L=L)
    l = len(mp)
    arcs = [(i, int(j)) for i, j in enumerate(mp.indices) if j >= 0]
    for p in range(L, l - L):
        crossing = sum(min(i, j) < p < max(i, j) for i, j in arcs)
        expected = 2 * p * (l - p) / l * len(arcs) / l
        assert curve[p] == pytest.approx(min(crossing / expected, 1.0))
    assert (curve[:L] == 1).all() and (curve[l - L :] == 1).all()
    assert list(positions) == sorted(positions)
    assert len(positions) == 2 and abs(int(positions[1] - positions[0])) > L
    assert curve[L : l - L].min() in (curve[positions[0]], curve[positions[1]])


@pytest.mark.parametrize("n_regimes, L, expected", [(1, None, 0), (5, 400, 1), (5, 100, 4)])
def test_number_of_changes_is_bounded_by_the_room(two_regimes, n_regimes, L, expected):
    T, _ = two_regimes
    positions, _ = korvane.regimes(reference_profile(T, M), n_regimes, L=L)
    assert len(positions) == expected


@pytest.mark.parametrize(
    "call, error, phrase",
    [
        (lambda mp, ab: korvane.regimes(ab, 2), ValueError, "needs a self-join"),
        (lambda mp, ab: korvane.regimes(mp, 0), ValueError, "n_regimes must be at least 1"),
        (lambda mp, ab: korvane.regimes(mp, 2, L=0), ValueError, "L must be at least 1"),
        (lambda mp, ab: korvane.regimes(mp, "2"), TypeError, "n_regimes must be an int"),
    ],
)
def test_bad_arguments_are_named(call, error, phrase):
    T = np.random.default_rng(1).standard_normal(60)
    with pytest.raises(error, match=phrase):
        call(reference_profile(T, 6), reference_profile(T, 6, other=T[:20]))
