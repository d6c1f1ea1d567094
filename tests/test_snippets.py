"""Snippets against their definition: MPdist profiles from brute-force
AB-joins of each candidate with each window, then the greedy choice."""

import math

import numpy as np
import pytest

import korvane
from reference import abjoin

M = 24


def reference_profiles(T, m, s):
    """The MPdist, from sub-windows of s values, of every candidate segment
    to every window of T, pair by pair."""
    n = len(T)
    candidates = list(range(0, n - m + 1, m))
    k = math.ceil(0.05 * 2 * m)
    profiles = np.empty((len(candidates), n - m + 1))
    for row, c in enumerate(candidates):
        S = T[c : c + m]
        for w in range(n - m + 1):
            W = T[w : w + m]
            joined = np.sort(np.concatenate((abjoin(S, W, s), abjoin(W, S, s))))
            profiles[row, w] = joined[min(k, len(joined) - 1)]
    return candidates, profiles


def reference_snippets(T, m, k, s):
    candidates, profiles = reference_profiles(T, m, s)
    covered = np.full(profiles.shape[1], np.inf)
    chosen = []
    for _ in range(k):
        areas = [np.minimum(p, covered).sum() for p in profiles]
        best = int(np.argmin(areas))
        chosen.append(best)
        covered = np.minimum(covered, profiles[best])
    owner = np.argmin(profiles[chosen], axis=0)
    return (
        [candidates[c] for c in chosen],
        [np.mean(owner == n) for n in range(k)],
        [profiles[c] for c in chosen],
        owner,
    )


def built_from_pieces(seed=4):
    """Blocks of three known shapes, m values each: four of a sine, then three
    of a square wave, then three of a sawtooth, with a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(M)
    sine, square, saw = (
        np.sin(2 * np.pi * t / M),
        np.sign(np.sin(2 * np.pi * t / M) + 0.1),
        (t % (M // 2)) / M,
    )
    T = np.concatenate([sine] * 4 + [square] * 3 + [saw] * 3 + [sine[: M // 2]])
    return T + 0.02 * rng.standard_normal(len(T))


@pytest.mark.parametrize("percentage", [1.0, 0.5])
def test_snippets_follow_the_definition(percentage):
    T = built_from_pieces()
    s = math.ceil(percentage * M)
    found = korvane.snippets(T, M, 3, percentage=percentage)
    windows, fractions, profiles, owner = reference_snippets(T, M, 3, s)
    assert [x.window for x in found] == windows
    for x, f, p in zip(found, fractions, profiles):
        assert x.fraction == pytest.approx(f)
        np.testing.assert_allclose(x.profile, p, rtol=1e-9, atol=1e-9)
    assert sum(x.fraction for x in found) == pytest.approx(1.0)
    for n, x in enumerate(found):
        covered = np.zeros(len(owner), dtype=bool)
        for start, stop in x.regimes:
            covered[start:stop] = True
        np.testing.assert_array_equal(covered, owner == n)


def test_one_snippet_per_kind_of_piece():
    T = built_from_pieces()
    found = korvane.snippets(T, M, 3)
    kinds = sorted(x.window // M for x in found)
    # One candidate from each block: sine 0-3, square 4-6, sawtooth 7-9.
    assert [k < 4 for k in kinds].count(True) == 1
    assert [4 <= k < 7 for k in kinds].count(True) == 1
    assert [7 <= k for k in kinds].count(True) == 1


def test_missing_values_count_for_no_snippet():
    T = built_from_pieces()
    T[5 * M + 3] = np.nan
    found = korvane.snippets(T, M, 2)
    assert sum(x.fraction for x in found) == pytest.approx(1.0)
    assert all(x.window != 5 * M for x in found)


@pytest.mark.parametrize(
    "k, m, percentage, error, text",
    [
        (0, M, 1.0, ValueError, "k must"),
        (11, M, 1.0, ValueError, "at most the number of candidate"),
        (2, M, 0.0, ValueError, "percentage"),
        (2, M, 1.5, ValueError, "percentage"),
        (2, 10 * M, 1.0, ValueError, "at most the number of candidate segments, 1 "),
        (1.0, M, 1.0, TypeError, "k must"),
    ],
)
def test_refuses_bad_arguments(k, m, percentage, error, text):
    with pytest.raises(error, match=text):
        korvane.snippets(built_from_pieces()[: 10 * M], m, k, percentage=percentage)
