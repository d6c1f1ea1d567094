"""Values far from the rest: like a missing value, a finite value of any size
affects only the windows that contain it. Every other window's distance is
checked against a long-double reference, in every join: z-normalized within
1e-6, raw within 1e-9 of the distance."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _korvane
import korvane
import reference
from korvane import _native
from tiled import tiled_self_join

N, M = 600, 24
Z_TOLERANCE, RAW_TOLERANCE = 1e-6, 1e-9
LARGEST = np.finfo(np.float64).max
VALUES = [1e9, 1e12, 1e155, 1e200, 1e300, LARGEST, 9.9e37, -9999.0, -LARGEST]
AT, RUN = 430, 25


def with_outliers(value, run, n=N, seed=0, noise=False):
    """Unit-scale data (a random walk, or white noise) with `run` values equal
    to `value` from position AT on; also the mask of the windows they touch."""
    rng = np.random.default_rng(seed)
    T = rng.standard_normal(n) if noise else np.cumsum(rng.standard_normal(n))
    T[AT : AT + run] = value
    touched = np.zeros(n - M + 1, dtype=bool)
    touched[max(0, AT - M + 1) : AT + run] = True
    return T, touched


CASES = [pytest.param(value, run, id=f"{value:g}-x{run}") for value in VALUES for run in (1, RUN)]
MODES = [pytest.param(True, id="z"), pytest.param(False, id="raw")]


def exact_raw(T, m, other=None, offsets=None):
    """Raw distances in long double from each window of T to its nearest
    window of `other` (or of T outside the exclusion zone, on the side
    `offsets` selects: "left", "right" or both)."""
    W = sliding_window_view(np.asarray(T, dtype=np.longdouble), m)
    C = W if other is None else sliding_window_view(np.asarray(other, dtype=np.longdouble), m)
    e = reference.exclusion_zone(m)
    j = np.arange(len(C))
    out = np.full(len(W), np.inf)
    for i in range(len(W)):
        allowed = np.ones(len(C), dtype=bool)
        if other is None:
            allowed = {"left": j < i - e, "right": j > i + e}.get(offsets, np.abs(j - i) > e)
        if allowed.any():
            out[i] = float(np.sqrt(((C[allowed] - W[i]) ** 2).sum(axis=1).min()))
    return out


def exact_self(T, normalize, side=None):
    if normalize:
        if side is None:
            return reference.exact_selfjoin(T, M)
        left, right = reference.exact_left_right(T, M)
        return left if side == "left" else right
    return exact_raw(T, M, offsets=side)


def exact_ab(T, other, normalize):
    return reference.exact_abjoin(T, other, M) if normalize else exact_raw(T, M, other)


def assert_untouched_exact(got, exact, touched, normalize):
    """Every window outside `touched` has its reference distance."""
    keep = ~touched
    assert np.array_equal(np.isinf(got[keep]), np.isinf(exact[keep]))
    finite = keep & np.isfinite(exact)
    error = np.abs(got[finite] - exact[finite])
    if not normalize:
        error = error / np.maximum(exact[finite], np.finfo(float).tiny)
    tolerance = Z_TOLERANCE if normalize else RAW_TOLERANCE
    assert error.max() <= tolerance, f"largest error {error.max():.3g} at {np.argmax(error)}"


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("value, run", CASES)
def test_self_join(kv, value, run, normalize):
    T, touched = with_outliers(value, run)
    exact = exact_self(T, normalize)
    assert_untouched_exact(_korvane.selfjoin(T, M, normalize), exact, touched, normalize)
    batch = _korvane.selfjoin_batch(np.stack([T[::-1], T]), M, normalize)
    assert_untouched_exact(batch[1], exact, touched, normalize)
    assert_untouched_exact(batch[0], exact_self(T[::-1], normalize), touched[::-1], normalize)
    mp = korvane.matrix_profile(T, M, normalize=normalize)
    assert_untouched_exact(mp.distances, exact, touched, normalize)
    for side, got in (("left", mp.left_distances), ("right", mp.right_distances)):
        assert_untouched_exact(got, exact_self(T, normalize, side), touched, normalize)
    nearest = korvane.matrix_profile(T, M, normalize=normalize, k=2).distances[:, 0]
    assert_untouched_exact(nearest, exact, touched, normalize)
    third = (N - M + 1) // 3
    cuts = [(0, third), (third, 2 * third), (2 * third, N - M + 1)]
    assert_untouched_exact(tiled_self_join(T, M, cuts, normalize), exact, touched, normalize)


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("value, run", CASES)
def test_ab_join(kv, value, run, normalize):
    T, touched = with_outliers(value, run)
    other = np.cumsum(np.random.default_rng(1).standard_normal(500))
    centre, other_centre = _native.centres(T, other, normalize)
    limit, other_limit = _native.far_limits(T, other, normalize)
    for rows, columns, mask in (
        (T, other, touched),
        (other, T, np.zeros(len(other) - M + 1, dtype=bool)),
    ):
        exact = exact_ab(rows, columns, normalize)
        assert_untouched_exact(_korvane.abjoin(rows, columns, M, normalize), exact, mask, normalize)
        mp = korvane.matrix_profile(rows, M, normalize=normalize, other=columns)
        assert_untouched_exact(mp.distances, exact, mask, normalize)
        nearest = korvane.matrix_profile(rows, M, normalize=normalize, other=columns, k=2)
        assert_untouched_exact(nearest.distances[:, 0], exact, mask, normalize)
        centres = (centre, other_centre) if rows is T else (other_centre, centre)
        limits = (limit, other_limit) if rows is T else (other_limit, limit)
        tile, _, _, _ = _native.join_tile(
            rows, columns, M, normalize, 0, 0, False, *centres, *limits
        )
        assert_untouched_exact(tile, exact, mask, normalize)


@pytest.mark.parametrize("value", [-9999.0, 1e300])
def test_unit_noise(kv, value):
    """White noise: the typical value is small, the outlier relatively larger."""
    T, touched = with_outliers(value, 1, noise=True)
    for normalize in (True, False):
        exact = exact_self(T, normalize)
        assert_untouched_exact(_korvane.selfjoin(T, M, normalize), exact, touched, normalize)
        mp = korvane.matrix_profile(T, M, normalize=normalize)
        assert_untouched_exact(mp.distances, exact, touched, normalize)


@pytest.mark.parametrize("normalize", MODES)
def test_windows_with_the_outlier_get_their_distance(kv, normalize):
    """The windows that hold the far value are compared too: their distance
    and partner are those of the reference."""
    T, touched = with_outliers(1e300, 1)
    exact = exact_self(T, normalize)
    mp = korvane.matrix_profile(T, M, normalize=normalize)
    got = mp.distances[touched]
    assert np.all(np.isfinite(got)) and np.all(mp.indices[touched] >= 0)
    np.testing.assert_allclose(got, exact[touched], rtol=1e-9)
    np.testing.assert_allclose(
        _korvane.selfjoin(T, M, normalize)[touched], exact[touched], rtol=1e-9
    )


def test_approximate_profile_stays_an_upper_bound(kv):
    T, touched = with_outliers(1e300, RUN)
    exact = exact_self(T, True)
    approx = korvane.approximate_profile(T, M, fraction=0.3).profile
    keep = ~touched & np.isfinite(approx.distances)
    assert keep.sum() > len(T) // 2
    assert np.all(approx.distances[keep] >= exact[keep] - Z_TOLERANCE)


def far_and_near_flat(value, noise, far_first, seed=3):
    """A walk with one far value 40 values from a stretch of 80 at rest (level
    3, noise of relative size `noise`), on either side of it: the windows that
    hold the far value are compared with the near-flat ones directly, and a
    near-flat window's nearest partner may be a far window."""
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(N))
    far_at, flat_at = (120, 160) if far_first else (240, 120)
    T[flat_at : flat_at + 80] = 3.0 + noise * rng.standard_normal(80)
    T[far_at] = value
    return T


def assert_z_exact(got, exact):
    assert np.array_equal(np.isinf(got), np.isinf(exact))
    finite = np.isfinite(exact)
    error = np.abs(got[finite] - exact[finite])
    assert error.max() <= Z_TOLERANCE, f"largest error {error.max():.3g} at {np.argmax(error)}"


FAR_FLAT_CASES = [
    pytest.param(value, noise, far_first, id=f"{value:g}-{noise:g}-{order}")
    for value in (-9999.0, 1e12, 1e300)
    for noise in (1e-9, 1e-11)
    for far_first, order in ((True, "far-first"), (False, "flat-first"))
]


@pytest.mark.parametrize("value, noise, far_first", FAR_FLAT_CASES)
def test_far_window_against_near_flat_window_self_join(kv, value, noise, far_first):
    T = far_and_near_flat(value, noise, far_first)
    exact = reference.exact_selfjoin(T, M)
    assert_z_exact(_korvane.selfjoin(T, M, True), exact)
    mp = korvane.matrix_profile(T, M)
    assert_z_exact(mp.distances, exact)
    assert_z_exact(korvane.matrix_profile(T, M, k=2).distances[:, 0], exact)
    left, right = reference.exact_left_right(T, M)
    assert_z_exact(mp.left_distances, left)
    assert_z_exact(mp.right_distances, right)


@pytest.mark.parametrize("value, noise, far_first", FAR_FLAT_CASES)
def test_far_window_against_near_flat_window_ab_join(kv, value, noise, far_first):
    """One series holds the far value, the other the stretch at rest."""
    rng = np.random.default_rng(4)
    far = np.cumsum(rng.standard_normal(N))
    far[N // 2] = value
    flat = np.cumsum(rng.standard_normal(500))
    flat[200:280] = 3.0 + noise * rng.standard_normal(80)
    T, other = (far, flat) if far_first else (flat, far)
    exact = reference.exact_abjoin(T, other, M)
    assert_z_exact(_korvane.abjoin(T, other, M, True), exact)
    assert_z_exact(korvane.matrix_profile(T, M, other=other).distances, exact)
    # The side without a far value is read exactly by every join that pairs
    # the two: nearest neighbours, the anytime join run to the end and a tile.
    nearest = korvane.matrix_profile(T, M, other=other, k=2).distances
    assert_z_exact(nearest[:, 0], exact)
    assert_z_exact(
        korvane.approximate_profile(T, M, other=other, fraction=1.0).profile.distances, exact
    )
    centres = _native.centres(T, other, True)
    limits = _native.far_limits(T, other, True)
    tile, _, _, _ = _native.join_tile(T, other, M, True, 0, 0, False, *centres, *limits)
    assert_z_exact(tile, exact)


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("value", [1e300, 1e12, -9999.0])
def test_tiles_keep_a_dense_run_aside(kv, value, normalize):
    """Tiles of a sixth of the windows: the tiles over the run of 100 far
    values see mostly far values in their segments, and keep them aside all
    the same, with the limit of the whole series."""
    T, touched = with_outliers(value, 100)
    l = N - M + 1
    cuts = [(k * l // 6, (k + 1) * l // 6) for k in range(6)]
    exact = exact_self(T, normalize)
    assert_untouched_exact(tiled_self_join(T, M, cuts, normalize), exact, touched, normalize)


def at_rest(rest, period=40, noise=1e-5, from_rest=False, n=1200, seed=6):
    """A series that rests at level 5, with normal noise of `noise`, for the
    first `rest` values of every `period`, and moves in between: a random walk
    that goes on across the rests, or (from_rest) one that sets out from the
    resting level after each."""
    rng = np.random.default_rng(seed)
    phase = np.arange(n) % period
    walk = np.cumsum(rng.standard_normal(n))
    T = 5.0 + walk - walk[np.arange(n) - phase + rest - 1] if from_rest else walk
    resting = phase < rest
    T[resting] = 5.0 + noise * rng.standard_normal(resting.sum())
    return T


AT_REST = [
    pytest.param(dict(rest=16), id="16-of-40"),
    pytest.param(dict(rest=24), id="24-of-40"),
    pytest.param(dict(rest=28), id="28-of-40"),
    pytest.param(dict(rest=16, from_rest=True), id="events-from-rest"),
    pytest.param(dict(rest=600, period=1200, noise=1e-11), id="half-at-rest-1e-11"),
]


@pytest.mark.parametrize("shape", AT_REST)
def test_series_at_rest_have_no_far_values(kv, shape):
    """A series at rest for much of its length (a sensor idle between events)
    keeps none of its values aside: every window takes part in the main pass,
    and the distances are the reference's."""
    T = at_rest(**shape)
    centre, _ = _native.centres(T, None, True)
    limit, _ = _native.far_limits(T, None, True)
    assert np.count_nonzero(np.abs(T - centre) > limit) == 0
    exact = exact_self(T, True)
    assert_z_exact(_korvane.selfjoin(T, M, True), exact)
    assert_z_exact(korvane.matrix_profile(T, M).distances, exact)
    third = (len(T) - M + 1) // 3
    cuts = [(0, third), (third, 2 * third), (2 * third, len(T) - M + 1)]
    assert_z_exact(tiled_self_join(T, M, cuts), exact)
