"""korvane.StreamingProfile: after any sequence of appends, the profile of the
values held equals the batch profile of them."""

import numpy as np
import pytest

import korvane
import reference

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def series(n, seed=0):
    """A random walk with noise: neither flat nor periodic."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n)) + 0.1 * rng.standard_normal(n)


def close(a, b):
    """Equal distances up to rounding: squared distances agree to 1e-9."""
    both_inf = np.isinf(a) & np.isinf(b)
    return both_inf | np.isclose(
        np.where(both_inf, 0, a) ** 2, np.where(both_inf, 0, b) ** 2, rtol=1e-9, atol=1e-9
    )


def assert_profile_of(mp, T, m, normalize):
    """mp is the batch profile of T: the same distances on every side, and
    every partner one whose recomputed distance is the reported one."""
    with np.errstate(invalid="ignore"):
        expected = korvane.matrix_profile(T, m, normalize=normalize)
    assert len(mp) == len(expected)
    for side in ("", "left_", "right_"):
        got = getattr(mp, side + "distances")
        assert np.all(close(got, getattr(expected, side + "distances"))), side
        indices = getattr(mp, side + "indices")
        assert np.array_equal(indices >= 0, getattr(expected, side + "indices") >= 0), side
        rows = np.flatnonzero(indices >= 0)
        recomputed = reference.pair_distances(T, m, rows, indices[rows], normalize)
        np.testing.assert_allclose(recomputed**2, got[rows] ** 2, rtol=1e-9, atol=1e-9)


def appends(rng, values):
    """Cuts values into a random sequence of single values (as Python floats
    and NumPy scalars), short blocks and longer blocks."""
    pieces, i = [], 0
    while i < len(values):
        kind = rng.integers(4)
        if kind == 0:
            pieces.append(float(values[i]))
            i += 1
        elif kind == 1:
            pieces.append(values[i])
            i += 1
        else:
            size = int(rng.integers(2, 12 if kind == 2 else 200))
            pieces.append(values[i : i + size])
            i += size
    return pieces


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("max_length", [None, 300], ids=["growing", "egress"])
@pytest.mark.parametrize("gaps", [False, True], ids=["finite", "gaps"])
def test_random_appends_match_the_batch_profile(normalize, max_length, gaps):
    rng = np.random.default_rng(int(normalize) + 2 * (max_length is None) + 4 * gaps)
    T = series(1600, seed=1)
    if gaps:
        T[rng.integers(0, len(T), 6)] = np.nan
        T[900:903] = -np.inf
    m, start = 16, 100
    stream = korvane.StreamingProfile(T[:start], m, normalize=normalize, max_length=max_length)
    seen = start
    for k, piece in enumerate(appends(rng, T[start:])):
        stream.append(piece)
        seen += np.size(piece)
        held = T[:seen] if max_length is None else T[max(0, seen - max_length) : seen]
        assert len(stream) == len(held)
        if k % 7 == 0:
            left = stream.left_distances  # the left profile alone, kept between reads
        if k % 25 == 0 or seen == len(T):
            left = stream.left_distances
            assert_profile_of(stream.profile, held, m, normalize)
            np.testing.assert_array_equal(left, stream.profile.left_distances)


@pytest.mark.parametrize("normalize", MODES)
def test_a_stream_matches_the_brute_force_reference(normalize):
    T = series(1000, seed=2)
    m = 8
    stream = korvane.StreamingProfile(T[:50], m, normalize=normalize)
    for first in range(50, len(T), 70):
        stream.append(T[first : first + 70])
    mp = stream.profile
    np.testing.assert_allclose(
        mp.distances**2, reference.selfjoin(T, m, normalize) ** 2, rtol=1e-9, atol=1e-9
    )
    left, right = reference.selfjoin_sides(T, m, normalize)
    assert np.all(close(mp.left_distances, left))
    assert np.all(close(mp.right_distances, right))


@pytest.mark.parametrize("normalize", MODES)
def test_a_long_stream_keeps_its_precision(normalize):
    """Past the point where the dot products are computed directly again, the
    stream is as close to the batch profile as the batch is to the brute-force
    reference on such a series (about 3e-9 on the squared distances)."""
    T = series(9000, seed=2)
    m = 8
    stream = korvane.StreamingProfile(T[:50], m, normalize=normalize)
    for first in range(50, len(T), 70):
        stream.append(T[first : first + 70])
    got, expected = stream.profile, korvane.matrix_profile(T, m, normalize=normalize)
    for side in ("distances", "left_distances", "right_distances"):
        a, b = getattr(got, side), getattr(expected, side)
        assert np.array_equal(np.isinf(a), np.isinf(b))
        np.testing.assert_allclose(
            a[np.isfinite(a)] ** 2, b[np.isfinite(b)] ** 2, rtol=1e-8, atol=1e-8
        )


@pytest.mark.parametrize("max_length", [None, 120], ids=["growing", "egress"])
def test_single_values_one_at_a_time_flag_a_new_anomaly(max_length):
    """Read after every value: the newest window's left distance is that of
    the batch profile, and an anomaly shows up as soon as its window is
    complete."""
    rng = np.random.default_rng(3)
    t = np.arange(700)
    T = np.sin(2 * np.pi * t / 25) + 0.05 * rng.standard_normal(len(t))
    T[600:610] += 3.0
    m = 25
    stream = korvane.StreamingProfile(T[:200], m, max_length=max_length)
    newest = []
    for x in T[200:]:
        stream.append(x)
        newest.append(stream.left_distances[-1])
    held = T if max_length is None else T[-max_length:]
    left = stream.left_distances
    assert_profile_of(stream.profile, held, m, True)
    np.testing.assert_array_equal(left, stream.profile.left_distances)
    newest = np.array(newest)
    assert 600 - m + 1 - 200 <= int(np.argmax(newest)) < 610 - 200
    assert newest.max() > 3 * np.median(newest)


def test_flat_stretches_and_missing_values_follow_the_batch_rules():
    T = series(400, seed=4)
    T[150:190] = 2.5  # flat windows when z-normalized
    T[300] = np.nan
    m = 12
    for normalize in (True, False):
        stream = korvane.StreamingProfile(T[:100], m, normalize=normalize)
        for x in T[100:]:
            stream.append(float(x))
        assert_profile_of(stream.profile, T, m, normalize)
        assert np.isinf(stream.profile.distances[296]) and stream.profile.indices[296] == -1


@pytest.mark.filterwarnings("ignore:no window of T has a usable nearest neighbour")
def test_a_short_start_has_partnerless_windows():
    T = series(40, seed=5)
    m = 16  # e = 4: with fewer than 2e + 2 windows some have no partner at all
    stream = korvane.StreamingProfile(T[:m], m)
    for k in range(m, len(T)):
        stream.append(T[k])
        assert_profile_of(stream.profile, T[: k + 1], m, True)


@pytest.mark.parametrize(
    "make, error, words",
    [
        (lambda T: korvane.StreamingProfile(T[:10], 16), ValueError, r"len\(T_initial\)"),
        (lambda T: korvane.StreamingProfile(T, 16, max_length=8), ValueError, "max_length"),
        (lambda T: korvane.StreamingProfile(T, 16, max_length=0), ValueError, "max_length"),
        (lambda T: korvane.StreamingProfile(T, 16, max_length=-5), ValueError, "max_length"),
        (lambda T: korvane.StreamingProfile(T, 16, max_length=2.5), TypeError, "max_length"),
        (lambda T: korvane.StreamingProfile(T, 16, normalize="yes"), TypeError, "normalize"),
        (lambda T: korvane.StreamingProfile(T, 16).append(np.zeros((2, 2))), ValueError, "values"),
        (lambda T: korvane.StreamingProfile(T, 16).append("1.0"), TypeError, "values"),
    ],
)
def test_bad_arguments_name_the_argument(make, error, words):
    with pytest.raises(error, match=words):
        make(series(100))
