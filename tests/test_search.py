"""Query search against direct distances, with the joins' rules for missing
values and flat windows."""

from __future__ import annotations

import numpy as np
import pytest

import korvane
from profiles import apart, direct_distances


@pytest.fixture(scope="module")
def series():
    """Noise with a shape at 100, 400 (scaled by 3, shifted by 50) and 700
    (with a missing value inside), and a flat stretch."""
    rng = np.random.default_rng(5)
    T = rng.standard_normal(900)
    shape = np.sin(np.linspace(0, 3 * np.pi, 40)) * np.linspace(1, 2, 40)
    T[100:140] = shape
    T[400:440] = 3 * shape + 50
    T[700:740] = shape
    T[720] = np.nan
    T[800:850] = 2.0
    return T, shape


@pytest.mark.parametrize("normalize", [True, False])
def test_matches_are_the_closest_windows_apart_best_first(series, normalize):
    T, shape = series
    D = direct_distances(shape, T, normalize)
    limit = float(np.percentile(D[np.isfinite(D)], 5))
    found = korvane.match(shape, T, max_distance=limit, normalize=normalize)
    starts = [x.window for x in found]
    np.testing.assert_allclose([x.distance for x in found], D[starts], rtol=1e-6, atol=1e-6)
    assert [x.distance for x in found] == sorted(x.distance for x in found)
    assert all(x.distance <= limit for x in found) and apart(starts, len(shape))
    # Greedy and complete: every window within the limit overlaps a match.
    for w in np.flatnonzero(D <= limit - 1e-9):
        assert min(abs(w - s) for s in starts) < len(shape)
    assert starts[0] == 100
    assert (400 in starts) == normalize  # the scaled, shifted copy is a match z-normalized only


def test_windows_with_missing_values_or_flat_are_never_matches(series):
    T, shape = series
    found = korvane.match(shape, T, max_distance=np.inf)
    assert all(not (680 < x.window <= 720) for x in found)  # windows holding the NaN
    assert all(not (800 <= x.window <= 810) for x in found)  # flat windows
    raw = korvane.match(np.full(40, 2.0), T, max_distance=1e-9, normalize=False)
    assert [x.window for x in raw] == [800]


def test_default_limit_and_k_bounds(series):
    T, shape = series
    D = direct_distances(shape, T)
    # The scale leaves out the closest window and ceil(m/4) windows either side.
    rest = D.copy()
    rest[100 - 10 : 100 + 11] = np.inf
    rest = rest[np.isfinite(rest)]
    limit = max(
        rest.min(), min(rest.min() + 0.25 * (rest.max() - rest.min()), rest.mean() - 2 * rest.std())
    )
    found = korvane.match(shape, T)
    assert max(x.distance for x in found) <= limit + 1e-9
    assert found == korvane.match(shape, T, max_distance=limit)
    assert korvane.match(shape, T, k=1) == found[:1]
    assert korvane.match(shape, T, k=0) == []
    assert korvane.match(shape.tolist(), T.tolist(), k=1) == found[:1]  # any array-like


def test_a_query_without_a_shape_is_refused(series):
    T, shape = series
    with pytest.raises(ValueError, match="Q holds missing values"):
        korvane.match(np.r_[shape[:10], np.nan], T)
    with pytest.raises(ValueError, match="Q is flat"):
        korvane.match(np.ones(10), T)
    assert korvane.match(shape[:10], np.full(30, np.nan)) == []


@pytest.mark.parametrize(
    "args, error, phrase",
    [
        ((np.ones((2, 3)), np.ones(10)), ValueError, "Q must be one-dimensional"),
        ((np.arange(5.0), np.arange(4.0)), ValueError, "longer than T"),
        ((np.array([]), np.arange(4.0)), ValueError, "at least one value"),
        ((np.arange(3.0), ["a", "b", "c"]), TypeError, "T must hold real numbers"),
        ((np.arange(3.0), np.arange(9.0), -1.0), ValueError, "max_distance"),
        ((np.arange(3.0), np.arange(9.0), None, 1.5), TypeError, "k must be an int"),
        ((np.arange(3.0), np.arange(9.0), None, None, 1), TypeError, "normalize"),
    ],
)
def test_bad_arguments_are_named(args, error, phrase):
    with pytest.raises(error, match=phrase):
        korvane.match(*args)
