"""Regime changes from the arcs of a self-join profile."""

from __future__ import annotations

import warnings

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
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        positions, _ = korvane.regimes(reference_profile(T, M), n_regimes, L=L)
    assert len(positions) == expected
    # Fewer changes than asked for come with a warning that says how many.
    said = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    if expected < n_regimes - 1:
        assert len(said) == 1 and f"only {expected} of the {n_regimes - 1}" in said[0]
    else:
        assert said == []


DEVICE_CHANGES = [1090, 4436, 5712, 7923]


def device_like_series(seed):
    """A stand-in for a household-device recording: five regimes, each a
    device's own cycle (a short square wave, a sawtooth, a sine, spikes, a
    double pulse) with noise, changing at DEVICE_CHANGES in 9,000 values."""
    rng = np.random.default_rng(seed)
    bounds = [0, *DEVICE_CHANGES, 9_000]
    cycles = [
        (9, lambda p: (p < 0.4) * 1.0),
        (13, lambda p: p),
        (11, lambda p: np.sin(2 * np.pi * p)),
        (7, lambda p: (p < 0.1) * 2.0),
        (12, lambda p: ((p < 0.15) | ((p > 0.5) & (p < 0.6))) * 1.0),
    ]
    parts = [
        shape((np.arange(a, b) % period) / period)
        for (a, b), (period, shape) in zip(zip(bounds[:-1], bounds[1:]), cycles)
    ]
    return np.concatenate(parts) + 0.1 * rng.standard_normal(9_000)


@pytest.mark.parametrize("seed", [0, 1])
def test_default_spacing_finds_changes_in_separate_valleys(seed):
    """At m = 10 a valley of the curve is wider than 5 m: spacing the changes
    by 5 m alone puts two of them into one valley and misses another."""
    m, n_regimes = 10, 5
    mp = korvane.matrix_profile(device_like_series(seed), m)
    positions, _ = korvane.regimes(mp, n_regimes)
    assert np.abs(positions - np.array(DEVICE_CHANGES)).max() <= m
    assert np.diff(positions).min() > len(mp) / (2 * n_regimes)
    crowded, _ = korvane.regimes(mp, n_regimes, L=5 * m)
    assert np.diff(crowded).min() < len(mp) / (2 * n_regimes)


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
