"""Motifs and discords, on profiles from the brute-force reference; every
occurrence is checked against direct pairwise distances."""

from __future__ import annotations

import math

import numpy as np
import pytest

import korvane
from profiles import apart, direct_distances, reference_profile


@pytest.fixture(scope="module")
def series():
    """A random walk with one shape planted three times (at 40, 210 and 330,
    with a little noise), a short flat stretch and a missing value."""
    rng = np.random.default_rng(8)
    T = np.cumsum(rng.standard_normal(420))
    shape = 3 * np.sin(np.linspace(0, 2 * np.pi, 24)) + np.linspace(0, 2, 24)
    for start in (40, 210, 330):
        T[start : start + 24] = shape + T[start] + 0.01 * rng.standard_normal(24)
    T[150:156] = 7.0
    T[120] = np.nan
    return T


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("m", [6, 24])
def test_motifs_are_profile_pairs_with_every_further_occurrence(series, m, normalize):
    mp = reference_profile(series, m, normalize)
    found = korvane.motifs(mp, series, k=4, max_matches=50)
    assert 0 < len(found) <= 4
    pair_distances = [x.distances[1] for x in found]
    assert pair_distances == sorted(pair_distances)
    finite = np.isfinite(mp.distances) & (mp.indices >= 0)
    assert pair_distances[0] == mp.distances[finite].min()
    allowance = 1e-6 * np.median(mp.distances[finite])
    earlier: list[int] = []
    for motif in found:
        first, partner = motif.windows[:2]
        assert partner == mp.indices[first]
        assert motif.distances[:2] == (0.0, mp.distances[first])
        D = direct_distances(series[first : first + m], series, normalize)
        np.testing.assert_allclose(
            motif.distances[2:], D[list(motif.windows[2:])], rtol=1e-6, atol=1e-6
        )
        radius = 2 * motif.distances[1] + allowance
        assert all(d <= radius + 1e-9 for d in motif.distances)
        # Nothing within the radius was left out: every such window overlaps
        # an occurrence of this motif or of an earlier one.
        taken = np.array(earlier + list(motif.windows))
        for w in np.flatnonzero(D <= radius - 1e-6):
            assert np.abs(taken - w).min() < m
        earlier += motif.windows
    assert apart(earlier, m)


def test_three_copies_make_one_motif_with_three_occurrences(series):
    found = korvane.motifs(reference_profile(series, 24), series, k=2)
    assert sorted(found[0].windows) == [40, 210, 330]
    assert max(found[0].distances) < 0.1


def test_max_matches_and_radius_bound_the_occurrences(series):
    mp = reference_profile(series, 24)
    assert len(korvane.motifs(mp, series, k=1, max_matches=2)[0].windows) == 2
    wide = korvane.motifs(mp, series, k=1, max_matches=6, radius=math.inf)[0]
    assert len(wide.windows) == 6 and apart(wide.windows, 24)
    assert list(wide.distances[2:]) == sorted(wide.distances[2:])
    assert len(korvane.motifs(mp, series, k=1, radius=0.0)[0].windows) == 2


@pytest.mark.parametrize("self_join", [True, False])
@pytest.mark.parametrize("m", [5, 16])
def test_discords_are_the_highest_finite_distances_apart(series, m, self_join):
    other = None if self_join else np.cumsum(np.random.default_rng(2).standard_normal(150))
    mp = reference_profile(series, m, other=other)
    found = korvane.discords(mp, k=5)
    assert len(found) == 5
    starts = [x.window for x in found]
    assert apart(starts, m)
    for k, x in enumerate(found):
        assert x.neighbour == mp.indices[x.window] >= 0
        assert x.distance == mp.distances[x.window]
        # Greedy: each is the highest entry not within m of one before it.
        free = np.isfinite(mp.distances)
        for s in starts[:k]:
            free[max(0, s - m + 1) : s + m] = False
        assert x.distance == mp.distances[free].max()


def test_windows_without_a_neighbour_are_no_findings():
    # n = 11, m = 8: windows 1 and 2 have no partner outside their exclusion
    # zone (sqrt(2m), index -1); the missing values make windows 0 and 3 +inf.
    T = np.array([np.nan, -1, 1, -1, 1, -1, 1, -1, 1, -1, np.nan])
    mp = reference_profile(T, 8)
    assert mp.distances.tolist() == [np.inf, 4.0, 4.0, np.inf]
    assert mp.indices.tolist() == [-1, -1, -1, -1]
    assert korvane.discords(mp, 4) == []
    assert korvane.motifs(mp, T, 4) == []


def test_findings_print_readably(series):
    mp = reference_profile(series, 24)
    motif = korvane.motifs(mp, series, k=1)[0]
    assert str(motif).startswith(
        f"motif at window {motif.windows[0]}; also at {motif.windows[1]} ("
    )
    discord = korvane.discords(mp, 1)[0]
    assert str(discord) == (
        f"discord at window {discord.window}, distance "
        f"{discord.distance:.4f} to window {discord.neighbour}"
    )
    with pytest.raises(AttributeError):
        motif.windows = ()  # frozen


@pytest.fixture(scope="module")
def small():
    T = np.random.default_rng(1).standard_normal(60)
    return T, reference_profile(T, 6), reference_profile(T, 6, other=T[:30])


BAD_CALLS = [
    (lambda T, mp, ab: korvane.motifs(mp, T[:-1]), ValueError, "T has 59 values"),
    (lambda T, mp, ab: korvane.motifs(ab, T), ValueError, "needs a self-join"),
    (lambda T, mp, ab: korvane.motifs(mp.distances, T), TypeError, "korvane.MatrixProfile"),
    (lambda T, mp, ab: korvane.motifs(mp, T, k=-1), ValueError, "k must be at least 0"),
    (lambda T, mp, ab: korvane.motifs(mp, T, k=2.0), TypeError, "k must be an int"),
    (lambda T, mp, ab: korvane.motifs(mp, T, max_matches=1), ValueError, "max_matches"),
    (lambda T, mp, ab: korvane.motifs(mp, T, radius=-1), ValueError, "radius"),
    (lambda T, mp, ab: korvane.motifs(mp, T, radius="2"), TypeError, "radius"),
    (lambda T, mp, ab: korvane.motifs(mp, T.astype(complex)), TypeError, "T must hold real"),
    (lambda T, mp, ab: korvane.discords(mp, k=True), TypeError, "k must be an int"),
    (lambda T, mp, ab: korvane.discords(None), TypeError, "korvane.MatrixProfile"),
]


@pytest.mark.parametrize("call, error, phrase", BAD_CALLS)
def test_bad_arguments_are_named(small, call, error, phrase):
    T, mp, ab = small
    with pytest.raises(error, match=phrase):
        call(T, mp, ab)
