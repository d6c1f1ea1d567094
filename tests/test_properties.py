"""Property tests: random series against the brute-force reference.

The series are drawn so that every case the joins must handle comes up:
random walks and values on a grid, few distinct levels (flat windows), large
offsets, tiny and huge scales, exact repeats (motifs at distance 0), NaN and
infinities. Whatever the series, a profile holds no NaN, z-normalized
distances lie in [0, 2 sqrt(m)] or are +inf, raw distances are >= 0 or +inf,
and every entry agrees with the reference.

The spread of the values within a window is kept within a factor of a few
hundred of the values' distance from the series mean: the running dot
products of the joins lose about that factor squared in relative precision,
which is the precision the joins promise, not a fault.

KORVANE_HYPOTHESIS_EXAMPLES sets the number of examples per test (default 40).
"""

import math
import os
from dataclasses import dataclass

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra.numpy import arrays
from numpy.lib.stride_tricks import sliding_window_view

import _korvane
import reference
from calls import require
from isolated_run import run_calls

EXAMPLES = int(os.environ.get("KORVANE_HYPOTHESIS_EXAMPLES", "40"))
settings.register_profile(
    "korvane",
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture],
)
PROFILE = settings.get_profile("korvane")

# Squared distances are compared: near zero, a distance is the square root of
# a rounded difference and carries the square root of its rounding error.
# Relative to the largest squared distance a window of the series can have.
SQUARED_TOLERANCE = 1e-7


@dataclass
class Series:
    values: np.ndarray
    scale: float  # the grid step: raw distances are multiples of it

    def __repr__(self):
        return f"Series(scale={self.scale}, values=np.{self.values!r})"


def build(steps, kind, scale, offset, repeat, specials):
    """A series from integer steps: a random walk of them, or the steps
    themselves as values; scaled, shifted, with one stretch copied over
    another and some values replaced by NaN or infinities."""
    values = np.cumsum(steps) if kind == "walk" else steps
    T = offset + scale * values.astype(np.float64)
    if repeat is not None:
        src, dst, length = repeat
        length = min(length, len(T) - src, len(T) - dst)
        T[dst : dst + length] = T[src : src + length].copy()
    for position, value in specials:
        T[position % len(T)] = value
    return Series(T, scale)


STEP_BOUND = {"walk": 3, "grid": 100, "levels": 1}
SPECIAL_VALUES = [np.nan, np.inf, -np.inf]


@st.composite
def series(draw, min_n=1, max_n=72, scale=None, specials=True):
    n = draw(st.integers(min_n, max_n))
    kind = draw(st.sampled_from(sorted(STEP_BOUND)))
    bound = STEP_BOUND[kind]
    steps = draw(arrays(np.int64, n, elements=st.integers(-bound, bound)))
    if scale is None:
        scale = draw(st.sampled_from([1.0, 0.37, 1e-100, 1e100]))
    offset = draw(st.sampled_from([0.0, 3.7e5, -1e6])) if scale == 1.0 else 0.0
    repeat = draw(
        st.none() | st.tuples(st.integers(0, n - 1), st.integers(0, n - 1), st.integers(1, n))
    )
    bad = (
        draw(
            st.lists(st.tuples(st.integers(0, n - 1), st.sampled_from(SPECIAL_VALUES)), max_size=3)
        )
        if specials
        else []
    )
    return build(steps, kind, scale, offset, repeat, bad)


def window_size(draw, n):
    # Small windows often, every window size possible.
    return draw(st.integers(1, min(n, 8)) | st.integers(1, n))


def assert_profile_rules(P, m, normalize):
    assert not np.isnan(P).any(), P
    finite = P[np.isfinite(P)]
    assert np.all(P[~np.isfinite(P)] == np.inf), P
    assert np.all(finite >= 0), P
    if normalize:
        assert np.all(finite <= 2 * math.sqrt(m)), (P, 2 * math.sqrt(m))


def largest_squared_distance(m, normalize, *series_list):
    if normalize:
        return 4.0 * m
    finite = [s.values[np.isfinite(s.values)] for s in series_list]
    values = np.concatenate(finite)
    spread = values.max(initial=0.0) - values.min(initial=0.0)
    scale = max(s.scale for s in series_list)
    return m * max(spread, scale) ** 2


def assert_matches(P, expected, m, normalize, *series_list):
    assert P.shape == expected.shape and P.dtype == np.float64
    np.testing.assert_array_equal(np.isinf(P), np.isinf(expected))
    finite = np.isfinite(expected)
    bound = SQUARED_TOLERANCE * largest_squared_distance(m, normalize, *series_list)
    np.testing.assert_allclose(P[finite] ** 2, expected[finite] ** 2, rtol=0, atol=bound)


MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


@pytest.mark.parametrize("normalize", MODES)
@PROFILE
@given(data=st.data())
def test_selfjoin(kv, normalize, data):
    require("selfjoin")
    T = data.draw(series())
    m = window_size(data.draw, len(T.values))
    P = kv.selfjoin(T.values, m, normalize)
    assert_profile_rules(P, m, normalize)
    assert_matches(P, reference.selfjoin(T.values, m, normalize), m, normalize, T)


@pytest.mark.parametrize("normalize", MODES)
@PROFILE
@given(data=st.data())
def test_abjoin(kv, normalize, data):
    require("abjoin")
    A = data.draw(series())
    B = data.draw(series(scale=A.scale if data.draw(st.booleans()) else None))
    m = window_size(data.draw, min(len(A.values), len(B.values)))
    P = kv.abjoin(A.values, B.values, m, normalize)
    assert_profile_rules(P, m, normalize)
    assert_matches(P, reference.abjoin(A.values, B.values, m, normalize), m, normalize, A, B)


@pytest.mark.parametrize("normalize", MODES)
@PROFILE
@given(data=st.data())
def test_selfjoin_batch(kv, normalize, data):
    require("selfjoin_batch")
    n = data.draw(st.integers(1, 48))
    rows = data.draw(st.lists(series(min_n=n, max_n=n), min_size=1, max_size=4))
    m = window_size(data.draw, n)
    P = kv.selfjoin_batch(np.stack([r.values for r in rows]), m, normalize)
    assert P.shape == (len(rows), n - m + 1)
    for row, T in zip(P, rows):
        assert_profile_rules(row, m, normalize)
        assert_matches(row, reference.selfjoin(T.values, m, normalize), m, normalize, T)


@PROFILE
@given(data=st.data())
def test_compute_mean_std(kv, data):
    T = data.draw(series())
    m = window_size(data.draw, len(T.values))
    mean, std = kv.compute_mean_std(T.values, m)
    ref_mean, ref_std = reference.window_mean_std(T.values, m)
    usable = np.isfinite(sliding_window_view(T.values, m)).all(axis=1)
    # A window holding a non-finite value gets a non-finite mean and a NaN
    # deviation; every other window agrees with the two-pass statistics.
    assert not np.isfinite(mean[~usable]).any() and np.isnan(std[~usable]).all()
    spread = np.abs(T.values[np.isfinite(T.values)]).max(initial=0.0)
    np.testing.assert_allclose(mean[usable], ref_mean[usable], rtol=1e-12, atol=1e-12 * spread)
    np.testing.assert_allclose(std[usable], ref_std[usable], rtol=1e-9, atol=1e-9 * T.scale)
    assert np.all(std[usable] >= 0)
    # A flat window has a deviation of exactly 0.
    windows = sliding_window_view(T.values, m)
    flat = usable & (windows.max(axis=1, initial=-np.inf) == windows.min(axis=1, initial=np.inf))
    assert np.all(std[flat] == 0)


@PROFILE
@given(data=st.data())
def test_sliding_dot_product(kv, data):
    # The product is computed through FFTs, where a non-finite value reaches
    # every output; finite series only.
    T = data.draw(series(specials=False))
    Q = data.draw(series(max_n=len(T.values), specials=False))
    got = kv.sliding_dot_product(T.values, Q.values)
    expected = sliding_window_view(T.values, len(Q.values)) @ Q.values
    # FFT rounding is relative to the norms of the inputs, not to each entry.
    norms = np.linalg.norm(T.values) * np.linalg.norm(Q.values)
    bound = 1e-12 * norms * math.log2(2 * len(T.values) + 1)
    np.testing.assert_allclose(got, expected, rtol=0, atol=bound)


# The same cases in fresh interpreters with different OpenMP thread counts:
# the block boundaries move, so the results may differ by rounding only.
def thread_count_cases():
    rng = np.random.default_rng(99)
    cases = []
    for i in range(12):
        n = int(rng.integers(8, 200))
        kind = ["walk", "grid", "levels"][i % 3]
        bound = STEP_BOUND[kind]
        specials = [(int(rng.integers(n)), SPECIAL_VALUES[i % 3])] if i % 4 == 0 else []
        repeat = (0, n // 2, n // 4) if i % 2 else None
        T = build(
            rng.integers(-bound, bound + 1, n),
            kind,
            1.0,
            [0.0, 3.7e5, -1e6][i % 3],
            repeat,
            specials,
        )
        cases.append((T, int(rng.integers(1, n // 2 + 1))))
    return cases


def test_results_do_not_depend_on_the_thread_count():
    present = [name for name in ("selfjoin", "abjoin", "selfjoin_batch") if hasattr(_korvane, name)]
    if not present:
        pytest.skip("no join is in this build of the module yet")
    cases = thread_count_cases()
    calls = []
    for (T, m), (other, _) in zip(cases, cases[1:] + cases[:1]):
        T2 = other.values if len(other.values) >= m else T.values[::-1].copy()
        for normalize in (True, False):
            if "selfjoin" in present:
                calls.append(("selfjoin", (T.values, m, normalize)))
            if "abjoin" in present:
                calls.append(("abjoin", (T.values, T2, m, normalize)))
            if "selfjoin_batch" in present:
                calls.append(
                    ("selfjoin_batch", (np.stack([T.values, T.values[::-1]]), m, normalize))
                )
    by_threads = {t: run_calls(calls, t) for t in (1, 2, 3, 5)}
    for t, results in by_threads.items():
        for (name, args), got, want in zip(calls, results, by_threads[1]):
            np.testing.assert_array_equal(np.isinf(got), np.isinf(want), err_msg=f"{name} t={t}")
            finite = np.isfinite(want)
            m = args[-2]
            np.testing.assert_allclose(
                got[finite] ** 2,
                want[finite] ** 2,
                rtol=1e-10,
                atol=1e-10 * 4 * m,
                err_msg=f"{name} t={t}",
            )


def test_exact_anticorrelation_is_at_most_two_sqrt_m(kv):
    """Windows 0 and 2 are exact negatives of each other once normalized;
    rounding must not push their distance above 2 sqrt(3)."""
    require("selfjoin")
    T = np.array([0.0, 0.37, 0.37, -0.37, -0.37])
    P = kv.selfjoin(T, 3)
    assert P[0] == P[2] == 2 * math.sqrt(3)


def test_abjoin_of_series_at_different_offsets(kv):
    """z-normalized distances do not depend on either series' offset, and
    neither may their precision."""
    require("abjoin")
    rng = np.random.default_rng(8)
    T1 = 1e6 + np.cumsum(rng.standard_normal(1500))
    T2 = np.cumsum(rng.standard_normal(1200))
    np.testing.assert_allclose(
        kv.abjoin(T1, T2, 50), reference.abjoin(T1, T2, 50), rtol=0, atol=1e-6
    )
