"""Motifs, discords and the window masks, on profiles from the brute-force
reference; partners are checked against direct pairwise distances."""

from __future__ import annotations

import math

import numpy as np
import pytest

import reference
from korvane.findings import top_discords, top_motifs
from korvane.windows import flat_windows, nonfinite_windows, partnered_windows


def _direct_distances(T, i, C, m, normalize):
    """Distances from window i of T to every window of C, computed directly;
    +inf for windows that cannot be neighbours."""
    Q = T[i:i + m]
    windows = np.lib.stride_tricks.sliding_window_view(C, m)
    if normalize:
        Q = (Q - Q.mean()) / Q.std()
        with np.errstate(invalid="ignore", divide="ignore"):
            windows = (windows - windows.mean(1, keepdims=True)) / windows.std(1, keepdims=True)
    d = np.sqrt(((windows - Q) ** 2).sum(1))
    return np.where(np.isfinite(d), d, np.inf)


@pytest.fixture
def series():
    rng = np.random.default_rng(8)
    T = np.cumsum(rng.standard_normal(400))
    T[50:80] = T[300:330]                  # an exact repeat
    T[200:205] = 7.0                        # a short flat stretch
    T[120] = np.nan                         # a missing value
    return T


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("m", [4, 12, 30])
def test_self_join_motifs_name_true_nearest_neighbours(series, m, normalize):
    P = reference.selfjoin(series, m, normalize)
    motifs = top_motifs(P, series, m, 6, normalize=normalize)
    e = reference.exclusion_zone(m)
    usable = ~nonfinite_windows(series, m) & ~(flat_windows(series, m) if normalize else False)
    assert [x.distance for x in motifs] == sorted(x.distance for x in motifs)
    assert motifs[0].distance == P[np.isfinite(P)].min()
    for motif in motifs:
        d = _direct_distances(series, motif.window, series, m, normalize)
        d[~usable] = np.inf
        d[max(0, motif.window - e):motif.window + e + 1] = np.inf
        assert d[motif.partner] == pytest.approx(d.min(), rel=1e-9, abs=1e-6)
        assert d[motif.partner] == pytest.approx(motif.distance, rel=1e-6, abs=1e-6)
        assert abs(motif.partner - motif.window) > e
        assert motif.pair == (P[motif.partner] == pytest.approx(motif.distance, rel=1e-6))
    starts = [s for x in motifs for s in (x.window, x.partner)]
    assert all(abs(a - b) > e for k, a in enumerate(starts) for b in starts[k + 1:])


@pytest.mark.parametrize("normalize", [True, False])
def test_exact_repeat_is_the_top_motif_pair(series, normalize):
    P = reference.selfjoin(series, 30, normalize)
    motif = top_motifs(P, series, 30, 1, normalize=normalize)[0]
    assert (sorted((motif.window, motif.partner)), motif.pair) == ([50, 300], True)
    assert motif.distance < 1e-6


@pytest.mark.parametrize("normalize", [True, False])
def test_ab_join_motif_partners_are_in_the_other_series(series, normalize):
    rng = np.random.default_rng(9)
    other = np.cumsum(rng.standard_normal(150)) + 1e6  # far from 0: precision matters
    m = 10
    P = reference.abjoin(series, other, m, normalize)
    for motif in top_motifs(P, series, m, 4, normalize=normalize, other=other):
        d = _direct_distances(series, motif.window, other, m, normalize)
        assert d[motif.partner] == pytest.approx(d.min(), rel=1e-6)
        assert d[motif.partner] == pytest.approx(motif.distance, rel=1e-6)
        assert not motif.pair


@pytest.mark.parametrize("m", [2, 5, 16])
def test_discords_are_highest_finite_and_apart(series, m):
    P = reference.selfjoin(series, m)
    discords = top_discords(P, m, 5)
    e = reference.exclusion_zone(m)
    assert discords[0].distance == P[np.isfinite(P)].max()
    values = [x.distance for x in discords]
    assert values == sorted(values, reverse=True) and all(map(math.isfinite, values))
    starts = [x.window for x in discords]
    assert all(abs(a - b) > e for k, a in enumerate(starts) for b in starts[k + 1:])
    # Greedy: each reported discord is the highest entry not suppressed so far.
    for k, x in enumerate(discords):
        free = np.isfinite(P).copy()
        for s in starts[:k]:
            free[max(0, s - e):s + e + 1] = False
        assert x.distance == P[free].max()


def test_partnerless_and_infinite_windows_are_no_findings():
    # n = 11, m = 8: windows 1 and 2 have no partner outside the zone, and
    # the missing values make windows 0 and 3 +inf.
    T = np.array([np.nan, -1, 1, -1, 1, -1, 1, -1, 1, -1, np.nan])
    P = reference.selfjoin(T, 8)
    assert P.tolist() == [np.inf, 4.0, 4.0, np.inf]
    assert top_discords(P, 8, 4) == []
    assert top_motifs(P, T, 8, 4) == []
    assert partnered_windows(4, 8).tolist() == [True, False, False, True]


def test_window_masks_match_direct_checks():
    T = np.array([1.0, 1, 1, 2, np.inf, 3, 3, 3, 3, np.nan, 4])
    m = 3
    W = np.lib.stride_tricks.sliding_window_view(T, m)
    nonfinite = ~np.isfinite(W).all(1)
    with np.errstate(invalid="ignore"):
        flat = (W.max(1) == W.min(1)) & ~nonfinite
    assert nonfinite_windows(T, m).tolist() == nonfinite.tolist()
    assert flat_windows(T, m).tolist() == flat.tolist()
    assert flat_windows(T, 1).tolist() == np.isfinite(T).tolist()
