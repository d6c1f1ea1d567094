"""The consensus motif against the brute-force radius of every window."""

import math

import numpy as np
import pytest

import korvane
from reference import abjoin

M = 24


def sharing_series(count=4, seed=3, lengths=(260, 300, 240, 280)):
    """Random walks that each hold one noisy copy of a shape, at a place of
    their own."""
    rng = np.random.default_rng(seed)
    t = np.arange(M)
    shape = 4 * np.sin(2 * np.pi * t / M) * np.exp(-(((t - M / 2) / (M / 3)) ** 2))
    found, places = [], []
    for k in range(count):
        T = rng.standard_normal(lengths[k]).cumsum() * 0.3
        place = int(rng.integers(10, lengths[k] - M - 10))
        T[place : place + M] = shape + T[place] + 0.05 * rng.standard_normal(M)
        found.append(T)
        places.append(place)
    return found, places


def reference_radii(series, m, normalize=True):
    """For every series, the radius of each of its windows: the largest, over
    every other series, of the distance to its nearest window there."""
    radii = []
    for j, T in enumerate(series):
        nearest = [abjoin(T, other, m, normalize) for i, other in enumerate(series) if i != j]
        radii.append(np.max(nearest, axis=0))
    return radii


@pytest.mark.parametrize("normalize", [True, False])
def test_radius_is_the_smallest_of_all_windows(normalize):
    series, places = sharing_series()
    found = korvane.consensus_motif(series, M, normalize=normalize)
    radii = reference_radii(series, M, normalize)
    smallest = min(float(r.min()) for r in radii)
    assert found.radius == pytest.approx(smallest, rel=1e-9, abs=1e-9)
    assert radii[found.series_index][found.window] == pytest.approx(smallest, rel=1e-9)
    if normalize:
        assert abs(found.window - places[found.series_index]) <= 2


def test_rows_of_a_2d_array_and_lists_agree():
    series, _ = sharing_series(lengths=(250, 250, 250, 250))
    assert korvane.consensus_motif(np.stack(series), M) == korvane.consensus_motif(series, M)


def test_two_series():
    series, _ = sharing_series(count=2)
    found = korvane.consensus_motif(series, M)
    radii = reference_radii(series, M)
    assert found.radius == pytest.approx(min(r.min() for r in radii), rel=1e-9)


def test_missing_values_and_hostile_values_stay_in_their_windows():
    series, places = sharing_series()
    series = [T.copy() for T in series]
    far = next(p for p in range(5, len(series[1]) - M) if abs(p - places[1]) > 2 * M)
    series[1][far] = 1e100
    series[3][far] = -9999.0
    series[2][: places[2] - 1] = np.nan
    found = korvane.consensus_motif(series, M)
    radii = reference_radii(series, M)
    assert found.radius == pytest.approx(min(float(r.min()) for r in radii), rel=1e-9)


def test_no_usable_window_anywhere_gives_infinity():
    series = [np.full(50, np.nan), np.arange(50.0)]
    assert korvane.consensus_motif(series, 8).radius == math.inf


@pytest.mark.parametrize(
    "series, m, error, text",
    [
        ([np.arange(30.0)], 8, ValueError, "at least 2"),
        ([np.arange(30.0), np.arange(5.0)], 8, ValueError, "series\\[1\\]"),
        ("abc", 8, TypeError, "series"),
        ([np.arange(30.0), ["a"] * 30], 8, TypeError, "series\\[1\\]"),
        ([np.arange(30.0), np.arange(30.0)], 0, ValueError, "m must"),
    ],
)
def test_refuses_bad_arguments(series, m, error, text):
    with pytest.raises(error, match=text):
        korvane.consensus_motif(series, m)
