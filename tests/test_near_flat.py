"""Near-flat windows: every z-normalized distance the joins report is right,
however flat a window is, as long as its values are not all equal. Checked
against the long-double reference on random walks that carry near-flat
stretches: a stretch holds its level plus normal noise of `ratio` times that
level (times 1 at level 0)."""

import math

import numpy as np
import pytest

import _korvane
import korvane
import reference
from korvane import _native
from tiled import tiled_self_join

N, M = 600, 24
# Noise down to 1e-11 of the level: within 1e-6. Below, the noise is a few
# units in the last place of the level and the windows' shapes are as coarse.
CLOSE, COARSE = 1e-6, 1e-3


def near_flat(stretches, n=N, seed=0, flat=None, missing=()):
    """A random walk with near-flat stretches (start, length, level, ratio),
    optionally an exactly flat run (start, stop, value) and missing values."""
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n))
    for start, length, level, ratio in stretches:
        noise = ratio * max(abs(level), 1.0)
        T[start : start + length] = level + noise * rng.standard_normal(length)
    if flat is not None:
        start, stop, value = flat
        T[start:stop] = value
    T[list(missing)] = np.nan
    return T


def case(name, stretches, tolerance=CLOSE, **more):
    return pytest.param(dict(stretches=stretches, **more), tolerance, id=name)


SELF_CASES = [
    *[
        case(f"ratio-{ratio:g}", [(250, 60, 8.0, ratio)], CLOSE if ratio >= 1e-11 else COARSE)
        for ratio in (1e-1, 1e-3, 1e-6, 1e-9, 1e-11, 1e-12, 1e-14)
    ],
    *[case(f"length-{length}", [(300, length, 8.0, 1e-9)]) for length in (M, 2 * M, N // 10)],
    case("at-start", [(0, 60, 8.0, 1e-10)]),
    case("at-end", [(N - 60, 60, 8.0, 1e-10)]),
    *[case(f"level-{level:g}", [(250, 60, level, 1e-9)]) for level in (0.0, 1.0, -1e3, 1e6)],
    case("several-levels", [(60, 50, 5.0, 1e-9), (250, 40, -3.0, 1e-7), (420, 60, 1e6, 1e-11)]),
    case("same-level-twice", [(100, 50, 5.0, 1e-9), (400, 50, 5.0, 1e-9)]),
    # One run of untrusted windows across two plateaus 1e-4 apart: their
    # frames must be cut where the step lies.
    case("step-between-plateaus", [(200, 60, 5.0, 1e-10), (260, 60, 5.0 + 1e-4, 1e-10)]),
    case(
        "next-to-flat-and-missing",
        [(200, 60, 5.0, 1e-9), (300, 50, 2.0, 1e-11)],
        flat=(260, 300, 5.0),
        missing=(350, 420),
    ),
]

AB_CASES = [
    *[
        case(f"ratio-{ratio:g}", [(150, 60, 8.0, ratio)], CLOSE if ratio >= 1e-11 else COARSE)
        for ratio in (1e-3, 1e-9, 1e-14)
    ],
    case("at-end", [(N - 50, 50, 1e6, 1e-10)]),
    case(
        "several-levels",
        [(60, 50, 5.0, 1e-9), (300, 40, 0.0, 1e-7)],
        flat=(400, 440, 1.0),
        missing=(500,),
    ),
]


def assert_within(got, exact, tolerance):
    assert np.array_equal(np.isinf(got), np.isinf(exact))
    finite = np.isfinite(exact)
    error = np.abs(got[finite] - exact[finite]).max()
    assert error <= tolerance, f"largest error {error:.3g}"


def assert_honest(T, other, distances, indices, m, tolerance):
    """The distance recomputed in long double between every window and its
    reported partner is the reported distance."""
    for i in np.flatnonzero(indices >= 0):
        direct = reference.pair_distance(T, i, other, int(indices[i]), m)
        assert abs(direct - distances[i]) <= tolerance, (i, indices[i], direct, distances[i])


@pytest.mark.parametrize("series, tolerance", SELF_CASES)
def test_self_join(kv, series, tolerance):
    T = near_flat(**series)
    exact = reference.exact_selfjoin(T, M)
    assert_within(_korvane.selfjoin(T, M, True), exact, tolerance)
    assert_within(_korvane.selfjoin_batch(np.stack([T[::-1], T]), M, True)[1], exact, tolerance)
    mp = korvane.matrix_profile(T, M)
    assert_within(mp.distances, exact, tolerance)
    assert_honest(T, T, mp.distances, mp.indices, M, tolerance)
    left, right = reference.exact_left_right(T, M)
    assert_within(mp.left_distances, left, tolerance)
    assert_within(mp.right_distances, right, tolerance)
    assert_honest(T, T, mp.left_distances, mp.left_indices, M, tolerance)
    assert_honest(T, T, mp.right_distances, mp.right_indices, M, tolerance)
    third = (N - M + 1) // 3
    assert_within(
        tiled_self_join(T, M, [(0, third), (third, 2 * third), (2 * third, N - M + 1)]),
        exact,
        tolerance,
    )


@pytest.mark.parametrize("series, tolerance", AB_CASES)
def test_ab_join(kv, series, tolerance):
    T = near_flat(**series)
    other = near_flat([(100, 60, 2.0, 1e-10), (300, 40, 8.0, 1e-8)], n=500, seed=1)
    exact = reference.exact_abjoin(T, other, M)
    assert_within(_korvane.abjoin(T, other, M, True), exact, tolerance)
    mp = korvane.matrix_profile(T, M, other=other)
    assert_within(mp.distances, exact, tolerance)
    assert_honest(T, other, mp.distances, mp.indices, M, tolerance)
    centres = _native.centres(T, other, True)
    limits = _native.far_limits(T, other, True)
    tile, _, _, _ = _native.join_tile(T, other, M, True, 0, 0, False, *centres, *limits)
    assert_within(tile, exact, tolerance)


def nearest_through(QU, quse, rows, CU, cuse, m, exclude):
    """For the query windows `rows`: each one's nearest distance among the
    candidate windows, and every candidate's nearest distance among those
    rows, in long double (`exclude` leaves out the self-join's trivial
    matches)."""
    e = reference.exclusion_zone(m)
    positions = np.arange(len(CU))
    row_best = np.full(len(rows), np.inf)
    column_best = np.full(len(CU), np.inf)
    for k, i in enumerate(rows):
        d = np.sqrt(m * ((CU - QU[i]) ** 2).sum(axis=1)).astype(np.float64)
        d[~cuse] = np.inf
        if exclude:
            d[np.abs(positions - i) <= e] = np.inf
        row_best[k] = d.min()
        column_best = np.minimum(column_best, d)
    return row_best, column_best


def test_frame_tiles_wider_than_the_scratch(kv):
    """The tiles of a long series' local frames span tens of thousands of
    windows, more than a thread's scratch holds, and are folded in pieces:
    the near-flat windows still get their exact nearest distances, and no
    window is reported farther from its nearest than from any of them."""
    n, start, length = 40_000, 21_000, 120
    T = near_flat([(start, length, 8.0, 1e-9)], n=n, seed=3)
    other = near_flat([(9_000, length, -2.0, 1e-9)], n=n, seed=4)
    U, usable, _ = reference._unit_windows(T, M)
    V, other_usable, _ = reference._unit_windows(other, M)
    rows = np.arange(start, start + length - M + 1)
    row_best, column_best = nearest_through(U, usable, rows, U, usable, M, exclude=True)
    profiles = {
        "selfjoin": _korvane.selfjoin(T, M, True),
        "selfjoin_batch": _korvane.selfjoin_batch(np.stack([T, other]), M, True)[0],
        "matrix_profile": korvane.matrix_profile(T, M).distances,
    }
    for name, P in profiles.items():
        assert np.abs(P[rows] - row_best).max() <= CLOSE, name
        assert (P <= column_best + CLOSE).all(), name
    # AB: the near-flat windows of T against all of `other`, and every window
    # of T against the near-flat windows of `other`.
    other_rows = np.arange(9_000, 9_000 + length - M + 1)
    ab_row_best, _ = nearest_through(U, usable, rows, V, other_usable, M, exclude=False)
    _, ab_column_best = nearest_through(V, other_usable, other_rows, U, usable, M, exclude=False)
    for P in (
        _korvane.abjoin(T, other, M, True),
        korvane.matrix_profile(T, M, other=other).distances,
    ):
        assert np.abs(P[rows] - ab_row_best).max() <= CLOSE
        assert (P <= ab_column_best + CLOSE).all()


def test_flat_means_all_values_equal_in_the_callers_series(kv):
    """Values far below the series' spread stay distinct: windows of them are
    near-flat, not flat; a window of equal values is flat."""
    rng = np.random.default_rng(3)
    T = 1 + rng.standard_normal(200)
    T[50:60] = [1e-20, 2e-20] * 5
    T[120:140] = 1e-20
    m = 8
    exact = reference.exact_selfjoin(T, m)
    assert np.isfinite(exact[50:53]).all() and np.isinf(exact[120:133]).all()
    assert_within(_korvane.selfjoin(T, m, True), exact, CLOSE)
    mp = korvane.matrix_profile(T, m)
    assert_within(mp.distances, exact, CLOSE)
    assert not np.isin(np.arange(120, 133), mp.indices).any()


def test_flat_threshold_is_taken_on_the_callers_values(kv):
    """A stretch at level 1 with noise of 1e-13 in a series around -1000: its
    deviations are below the rounding of values taken relative to the
    series' mean. The threshold still splits the windows by their true
    deviation."""
    T = near_flat([(200, 100, 1.0, 1e-13)], seed=5)
    T[:200] -= 1000.0
    T[300:] -= 1000.0
    W = np.lib.stride_tricks.sliding_window_view(T.astype(np.longdouble), M)
    std = np.sqrt(((W - W.mean(axis=1, keepdims=True)) ** 2).mean(axis=1)).astype(np.float64)
    near = np.sort(std[200 : 300 - M + 1])
    gap = np.argmax(near[1:] / near[:-1])
    threshold = math.sqrt(near[gap] * near[gap + 1])
    flat = std <= threshold
    assert 0 < flat.sum() < 300 - M + 1
    mp = korvane.matrix_profile(T, M, flat=threshold)
    assert np.isinf(mp.distances[flat]).all() and (mp.indices[flat] == -1).all()
    assert not np.isin(np.flatnonzero(flat), mp.indices).any()
    assert np.isfinite(mp.distances[~flat]).all()


def test_flat_override_cannot_unflatten_equal_values(kv):
    T = near_flat([], flat=(100, 140, 3.0))
    l = N - M + 1
    mp = korvane.matrix_profile(T, M, flat=np.zeros(l, dtype=bool))
    equal = np.array([np.ptp(T[i : i + M]) == 0 for i in range(l)])
    assert equal.any()
    assert np.isinf(mp.distances[equal]).all() and (mp.indices[equal] == -1).all()
    assert not np.isin(np.flatnonzero(equal), mp.indices).any()
