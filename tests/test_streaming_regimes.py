"""Regime changes of a stream: the corrected arc curve of the left-neighbour
arcs, kept up to date append by append, against a count from brute-force
left neighbours of the values held."""

import math

import numpy as np
import pytest

import korvane
from reference import matrix_profile as reference_profile

M = 16


def two_rhythms(n, change, seed=0):
    """A sine of period 16, then from `change` on a sawtooth of period 27."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    T = np.where(t < change, np.sin(2 * np.pi * t / 16), (t % 27) / 13.5 - 1.0)
    return T + 0.1 * rng.standard_normal(n)


def reference_curve(held, m, edge):
    """Arcs from each window to its brute-force left neighbour, counted over
    every position, divided by the count for partners drawn uniformly from
    the windows before each one's exclusion zone."""
    left = reference_profile(held, m)["left_indices"]
    l, zone = len(left), math.ceil(m / 4)
    arcs = [(int(j), i) for i, j in enumerate(left) if j >= 0]
    able = [i for i in range(l) if i - zone > 0]
    curve = np.ones(l)
    for p in range(edge, l - edge):
        crossing = sum(j < p < i for j, i in arcs)
        expected = sum(min(p, i - zone) / (i - zone) for i in able if i > p)
        expected *= len(arcs) / len(able)
        curve[p] = min(crossing / expected, 1.0) if expected > 0 else 1.0
    return curve


@pytest.mark.parametrize("asked_from", ["start", "middle"])
def test_curve_kept_per_append_equals_a_fresh_count(asked_from):
    T = two_rhythms(1400, 900)
    T[700] = np.nan  # windows holding it draw no arc and are nobody's partner
    # The windows holding it are paired directly; their partners leave as
    # the stream moves on, and must be found again among the values held.
    T[1000] = -9999.0
    length = 500
    stream = korvane.StreamingProfile(T[:200], M, max_length=length)
    rng = np.random.default_rng(2)
    at = 200
    if asked_from == "start":
        stream.regimes(2)
    while at < len(T):
        step = int(rng.integers(1, 40))
        piece = T[at : at + step]
        stream.append(float(piece[0]) if step == 1 else piece)
        at += len(piece)
        if asked_from == "middle" and at > 600:
            stream.regimes(2)
            asked_from = "done"
    positions, curve = stream.regimes(2)
    np.testing.assert_allclose(curve, reference_curve(T[-length:], M, 5 * M), rtol=1e-12)
    assert len(curve) == length - M + 1


def test_a_live_stream_raises_the_change_once_it_has_passed():
    change = 1500
    T = two_rhythms(3000, change)
    length = 1000
    stream = korvane.StreamingProfile(T[:length], M, max_length=length)
    stream.regimes(2)
    found_at = None
    for end in range(length + 50, len(T), 50):
        stream.append(T[end - 50 : end])
        positions, curve = stream.regimes(2)
        where = int(positions[0]) + end - length  # in the whole series
        if curve[positions[0]] < 0.5 and abs(where - change) <= M:
            found_at = end
            break
    assert found_at is not None and found_at - change <= length // 2


def test_growing_stream_and_too_many_regimes_warn():
    T = two_rhythms(600, 300)
    stream = korvane.StreamingProfile(T, M)
    with pytest.warns(UserWarning, match="only 5 of the 9 regime changes"):
        positions, _ = stream.regimes(10)
    assert len(positions) == 5
    with pytest.raises(ValueError, match="n_regimes must be at least 1"):
        stream.regimes(0)
