"""Time-series chains against the definition, on brute-force left and right
nearest neighbours."""

import numpy as np
import pytest

import korvane
from reference import matrix_profile as reference_profile

M = 20


def drifting_chain_series(seed=0, copies=8, spacing=150):
    """Noise with copies of a sine period whose third harmonic grows a little
    from one copy to the next: each copy is closest to the one after it on its
    right and to the one before it on its left."""
    rng = np.random.default_rng(seed)
    T = 0.1 * rng.standard_normal(200 + copies * spacing)
    starts = [100 + spacing * k for k in range(copies)]
    t = np.arange(M)
    for k, s in enumerate(starts):
        T[s : s + M] += np.sin(2 * np.pi * t / M) + 0.12 * k * np.sin(6 * np.pi * t / M)
    return T, starts


def reference_chains(left, right):
    """Every maximal chain, by the definition: j follows i when i's right
    nearest neighbour is j and j's left nearest neighbour is i."""
    l = len(left)
    follows = {i: int(right[i]) for i in range(l) if right[i] >= 0 and left[right[i]] == i}
    preceded = set(follows.values())
    found = []
    for i in range(l):
        if i in preceded:
            continue
        chain = [i]
        while chain[-1] in follows:
            chain.append(follows[chain[-1]])
        found.append(chain)
    return found


@pytest.fixture(scope="module")
def planted():
    T, starts = drifting_chain_series()
    return T, starts, korvane.matrix_profile(T, M)


def test_chains_follow_the_definition(planted):
    T, _, mp = planted
    expected = reference_profile(T, M)
    np.testing.assert_array_equal(mp.left_indices, expected["left_indices"])
    np.testing.assert_array_equal(mp.right_indices, expected["right_indices"])
    found = korvane.chains(mp)
    reference = reference_chains(expected["left_indices"], expected["right_indices"])
    assert sorted(map(tuple, (c.tolist() for c in found))) == sorted(map(tuple, reference))
    # Every window in exactly one chain; longest first; each chain increasing.
    assert sorted(np.concatenate(found).tolist()) == list(range(len(mp)))
    lengths = [len(c) for c in found]
    assert lengths == sorted(lengths, reverse=True)
    assert all((np.diff(c) > 0).all() and c.dtype == np.int64 for c in found)


def test_unanchored_chain_is_the_planted_drift(planted):
    _, starts, mp = planted
    unanchored = korvane.chains(mp)[0]
    # The windows that hold the copies at one offset: the same offset in all.
    assert len(unanchored) == len(starts)
    offsets = unanchored - np.array(starts)
    assert (offsets == offsets[0]).all() and abs(offsets[0]) < M


def test_anchored_chain_starts_where_asked(planted):
    T, starts, mp = planted
    unanchored = korvane.chains(mp)[0]
    np.testing.assert_array_equal(korvane.anchored_chain(mp, int(unanchored[0])), unanchored)
    # From the middle of a chain: its tail.
    np.testing.assert_array_equal(korvane.anchored_chain(mp, int(unanchored[2])), unanchored[2:])


def test_windows_without_neighbours_are_chains_of_one():
    T = np.arange(60, dtype=float) % 7
    T[10:40] = np.nan
    mp = korvane.matrix_profile(T, 8)
    found = korvane.chains(mp)
    for w in range(3, 40):  # every window that holds a missing value
        assert any(len(c) == 1 and c[0] == w for c in found)
    assert sorted(np.concatenate(found).tolist()) == list(range(len(mp)))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda mp, ab: korvane.chains(ab), ValueError, "self-join"),
        (lambda mp, ab: korvane.anchored_chain(ab, 0), ValueError, "self-join"),
        (lambda mp, ab: korvane.chains(mp.distances), TypeError, "MatrixProfile"),
        (lambda mp, ab: korvane.anchored_chain(mp, len(mp)), ValueError, "i must"),
        (lambda mp, ab: korvane.anchored_chain(mp, -1), ValueError, "i must"),
        (lambda mp, ab: korvane.anchored_chain(mp, 1.0), TypeError, "i must"),
    ],
)
def test_refuses_what_it_cannot_chain(planted, call, error, text):
    T, _, mp = planted
    ab = korvane.matrix_profile(T, M, other=T[::-1].copy())
    with pytest.raises(error, match=text):
        call(mp, ab)
