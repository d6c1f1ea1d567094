"""korvane.approximate_profile: an upper bound of the exact profile with honest
partners, exact once every pair is compared, reproducible for a seed."""

import math

import numpy as np
import pytest

import korvane
import reference

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def series(n, seed=0):
    """A random walk with noise: neither flat nor periodic."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n)) + 0.1 * rng.standard_normal(n)


def with_gaps(T):
    """T with a missing value and a run of missing values."""
    T = T.copy()
    T[100] = np.nan
    T[700:705] = np.inf
    return T


def close(a, b):
    """Equal distances up to rounding: squared distances agree to 1e-9."""
    both_inf = np.isinf(a) & np.isinf(b)
    return both_inf | np.isclose(
        np.where(both_inf, 0, a) ** 2, np.where(both_inf, 0, b) ** 2, rtol=1e-9, atol=1e-9
    )


def assert_upper_bound_with_honest_indices(mp, exact, T, other=None):
    """Every distance at least the exact one and the recomputed distance of
    its pair; -1 exactly where no pair was found; partners outside the
    exclusion zone, on the side they are reported for."""
    assert np.all((mp.distances**2 >= exact.distances**2 - 1e-9) | np.isinf(exact.distances))
    assert np.all(np.isinf(mp.distances[np.isinf(exact.distances)]))
    sides = [(mp.distances, mp.indices, exact.distances, None)]
    if mp.self_join:
        sides += [
            (mp.left_distances, mp.left_indices, exact.left_distances, "left"),
            (mp.right_distances, mp.right_indices, exact.right_distances, "right"),
        ]
    partnerless = math.sqrt(2 * mp.m) if mp.normalize else math.inf
    for distances, indices, exact_side, side in sides:
        assert np.all((distances**2 >= exact_side**2 - 1e-9) | np.isinf(exact_side))
        found = indices >= 0
        lonely = (indices == -1) & (distances == partnerless) & (side is None)
        assert np.all(found | np.isinf(distances) | lonely)
        rows = np.flatnonzero(found)
        partners = indices[rows]
        recomputed = reference.pair_distances(T, mp.m, rows, partners, mp.normalize, other)
        np.testing.assert_allclose(recomputed**2, distances[rows] ** 2, rtol=1e-9, atol=1e-9)
        if mp.self_join:
            assert np.all(np.abs(rows - partners) > mp.exclusion_zone)
        if side == "left":
            assert np.all(partners < rows)
        if side == "right":
            assert np.all(partners > rows)


def assert_equal_profiles(got, expected):
    assert np.array_equal(got.indices >= 0, expected.indices >= 0)
    assert np.all(close(got.distances, expected.distances))
    if expected.self_join:
        assert np.all(close(got.left_distances, expected.left_distances))
        assert np.all(close(got.right_distances, expected.right_distances))


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("join", ["self", "ab"])
@pytest.mark.parametrize("gaps", [False, True], ids=["finite", "gaps"])
def test_every_stage_is_an_upper_bound_with_honest_indices(normalize, join, gaps):
    T = series(2500, seed=1)
    T = with_gaps(T) if gaps else T
    other = None if join == "self" else series(1800, seed=2)
    m = 24
    exact = korvane.matrix_profile(T, m, normalize=normalize, other=other)
    ap = korvane.approximate_profile(T, m, normalize=normalize, other=other)  # seeding only
    previous = ap.profile
    assert_upper_bound_with_honest_indices(previous, exact, T, other)
    for fraction in (0.05, 0.3):
        ap.refine(fraction=fraction)
        assert ap.fraction_done >= fraction
        mp = ap.profile
        assert_upper_bound_with_honest_indices(mp, exact, T, other)
        # Comparing more pairs never makes a distance worse.
        assert np.all(mp.distances <= previous.distances)
        previous = mp


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("join", ["self", "ab"])
def test_fraction_one_is_the_exact_profile(normalize, join):
    T = with_gaps(series(1500, seed=3))
    other = None if join == "self" else series(900, seed=4)
    m = 20
    exact = korvane.matrix_profile(T, m, normalize=normalize, other=other)
    whole = korvane.approximate_profile(T, m, fraction=1.0, normalize=normalize, other=other)
    assert whole.fraction_done == 1.0
    assert_equal_profiles(whole.profile, exact)
    refined = korvane.approximate_profile(T, m, fraction=0.1, normalize=normalize, other=other)
    assert refined.fraction_done < 1.0
    assert_equal_profiles(refined.refine(fraction=1.0).profile, exact)
    if other is None:
        np.testing.assert_allclose(
            whole.profile.distances**2,
            reference.selfjoin(T, m, normalize) ** 2,
            rtol=1e-9,
            atol=1e-9,
        )
    else:
        np.testing.assert_allclose(
            whole.profile.distances**2,
            reference.abjoin(T, other, m, normalize) ** 2,
            rtol=1e-9,
            atol=1e-9,
        )


def near_flat_walk(n, seed):
    """A walk whose windows of 2 values are near-flat where two steps are
    tiny: too flat for the recurrence in the series' frame."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_normal(n)
    steps[rng.choice(n, 40, replace=False)] *= 1e-9
    return np.cumsum(steps)


def quiet_stretch(n, seed):
    """Noise with a stretch at rest, level 5, noise 1e-9."""
    rng = np.random.default_rng(seed)
    T = rng.standard_normal(n)
    T[500:700] = 5 + 1e-9 * rng.standard_normal(200)
    return T


@pytest.mark.parametrize(
    "T, m, other",
    [
        pytest.param(near_flat_walk(1000, 10), 2, None, id="walk-m2"),
        pytest.param(quiet_stretch(1500, 11), 50, None, id="rest-self"),
        pytest.param(quiet_stretch(1500, 11), 50, quiet_stretch(1200, 12), id="rest-ab"),
    ],
)
def test_near_flat_windows_are_compared_by_fraction_one(T, m, other):
    """Windows too flat for the recurrence in the series' frame are compared
    in frames of their own, as the exact join does; until then they keep an
    upper bound."""
    exact = korvane.matrix_profile(T, m, other=other)
    truth = reference.exact_selfjoin(T, m) if other is None else reference.exact_abjoin(T, other, m)
    partial = korvane.approximate_profile(T, m, fraction=0.3, other=other)
    assert_upper_bound_with_honest_indices(partial.profile, exact, T, other)
    whole = partial.refine(fraction=1.0)
    assert whole.fraction_done == 1.0
    np.testing.assert_allclose(whole.profile.distances, truth, rtol=1e-6, atol=1e-6)
    assert_equal_profiles(whole.profile, exact)


def test_the_seeding_pass_finds_a_planted_pair():
    rng = np.random.default_rng(5)
    steps = rng.standard_normal(20_000)
    m, a, b = 64, 3_000, 15_000
    steps[b : b + m] = steps[a : a + m] + 0.01 * rng.standard_normal(m)
    T = np.cumsum(steps)
    ap = korvane.approximate_profile(T, m)
    mp = ap.profile
    assert ap.fraction_done < 0.01
    top = int(np.argmin(mp.distances))
    pair = sorted([top, int(mp.indices[top])])
    assert abs(pair[0] - a) <= 16 and abs(pair[1] - b) <= 16


@pytest.mark.parametrize(
    "join, normalize, share",
    [("self", True, 0.65), ("ab", True, 0.45), ("self", False, 0.88)],
)
def test_the_seeding_pass_alone_gives_most_windows_their_nearest_neighbour(join, normalize, share):
    # A tenth of a percent of the pairs: candidates from the sketches, each
    # compared at the alignments around it, and their diagonals walked. A
    # candidate compared only on the sketches' grid of diagonals, or without
    # its diagonal walked, leaves most windows a few percent above exact.
    rng = np.random.default_rng(2)
    T = np.cumsum(rng.standard_normal(2**15))
    other = np.cumsum(rng.standard_normal(2**14)) if join == "ab" else None
    m = 100
    ap = korvane.approximate_profile(T, m, normalize=normalize, other=other, seed=2)
    assert ap.fraction_done < 0.003
    exact = korvane.matrix_profile(T, m, normalize=normalize, other=other)
    ratio = ap.profile.distances / exact.distances
    assert np.mean(ratio < 1.01) >= share


def three_planted_pairs(n, seed, m):
    """A random walk whose steps repeat, with a little noise, at three pairs
    of places: (a, b) for each pair."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_normal(n)
    pairs = []
    part = n // 6
    for p in range(3):
        a = int(rng.integers(2 * p * part, (2 * p + 1) * part - m))
        b = int(rng.integers((2 * p + 1) * part, (2 * p + 2) * part - m))
        steps[b : b + m] = steps[a : a + m] + 0.05 * rng.standard_normal(m)
        pairs.append((a, b))
    return np.cumsum(steps), pairs


def top_motif_pairs(mp, count):
    """The windows of the count best motifs, each pair's surroundings left
    out before the next one is taken."""
    d = mp.distances.copy()
    found = []
    for _ in range(count):
        i = int(np.argmin(d))
        j = int(mp.indices[i])
        found.append(tuple(sorted((i, j))))
        for w in (i, j):
            d[max(0, w - mp.m) : w + mp.m] = np.inf
    return found


@pytest.mark.parametrize("seed", [0, 1])
def test_a_small_fraction_finds_every_planted_pair_and_most_of_the_profile(seed):
    m = 100
    T, planted = three_planted_pairs(2**16, seed, m)
    ap = korvane.approximate_profile(T, m, fraction=0.05, seed=seed)
    found = top_motif_pairs(ap.profile, 3)
    for a, b in planted:
        assert any(abs(x - a) <= m // 4 and abs(y - b) <= m // 4 for x, y in found)
    exact = korvane.matrix_profile(T, m)
    assert np.median(ap.profile.distances / exact.distances) <= 1.01


def test_a_seed_gives_the_same_profile_again():
    T = series(4000, seed=6)
    first = korvane.approximate_profile(T, 32, fraction=0.1, seed=7).profile
    again = korvane.approximate_profile(T, 32, fraction=0.1, seed=7).profile
    other = korvane.approximate_profile(T, 32, fraction=0.1, seed=8).profile
    for field in (
        "distances",
        "indices",
        "left_distances",
        "left_indices",
        "right_distances",
        "right_indices",
    ):
        assert np.array_equal(getattr(first, field), getattr(again, field))
    assert not np.array_equal(first.distances, other.distances)


def test_seconds_limits_the_time_and_refine_continues():
    T = series(3000, seed=9)
    quick = korvane.approximate_profile(T, 16, seconds=0.0)
    assert 0 < quick.fraction_done < 0.5  # the seeding pass alone
    assert quick.refine(seconds=60).fraction_done == 1.0  # a small series finishes
    assert_equal_profiles(quick.profile, korvane.matrix_profile(T, 16))
    before = quick.fraction_done
    quick.refine(fraction=0.2)  # less than done: nothing to do
    assert quick.fraction_done == before


def test_a_series_without_pairs_is_complete_at_once():
    T = series(10)
    ap = korvane.approximate_profile(T, 8)
    assert ap.fraction_done == 1.0
    with pytest.warns(UserWarning, match="no window of T has a usable nearest neighbour"):
        exact = korvane.matrix_profile(T, 8)
    assert_equal_profiles(ap.profile, exact)


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda T: korvane.approximate_profile(T, 16, fraction=1.5), ValueError, "fraction"),
        (lambda T: korvane.approximate_profile(T, 16, fraction=-0.1), ValueError, "fraction"),
        (lambda T: korvane.approximate_profile(T, 16, fraction="half"), TypeError, "fraction"),
        (lambda T: korvane.approximate_profile(T, 16, seconds=-1), ValueError, "seconds"),
        (lambda T: korvane.approximate_profile(T, 16, seconds=math.inf), ValueError, "seconds"),
        (lambda T: korvane.approximate_profile(T, 16, seed=-1), ValueError, "seed"),
        (lambda T: korvane.approximate_profile(T, 16, seed=1.5), TypeError, "seed"),
        (lambda T: korvane.approximate_profile(T, 0), ValueError, "m must"),
        (lambda T: korvane.approximate_profile(T, 16, other=T[:8]), ValueError, "len(other)"),
        (lambda T: korvane.approximate_profile(T.reshape(2, -1), 16), ValueError, "T must"),
        (
            lambda T: korvane.approximate_profile(T, 16).refine(),
            ValueError,
            "fraction= or seconds=",
        ),
    ],
)
def test_bad_arguments_name_the_argument(call, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        call(series(200))
