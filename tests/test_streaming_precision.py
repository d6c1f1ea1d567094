"""`StreamingProfile` keeps the accuracy of `matrix_profile`: a value far
from the rest affects only the windows that contain it, also after it has
left them, and near-flat windows get their distances within 1e-6. Checked
against long-double references."""

import numpy as np
import pytest

import reference
from korvane import StreamingProfile
from test_outliers import RAW_TOLERANCE, Z_TOLERANCE, exact_raw

M = 30


def streamed(T, start, normalize, max_length=None, block=1):
    """The profile of T streamed: `start` values first, then blocks."""
    stream = StreamingProfile(T[:start], M, normalize, max_length=max_length)
    for i in range(start, len(T), block):
        stream.append(T[i : i + block])
    return stream.profile


def assert_close(got, exact, keep, normalize):
    assert np.array_equal(np.isinf(got[keep]), np.isinf(exact[keep]))
    finite = keep & np.isfinite(exact)
    error = np.abs(got[finite] - exact[finite])
    if not normalize:
        error = error / exact[finite]
    tolerance = Z_TOLERANCE if normalize else RAW_TOLERANCE
    assert error.max() <= tolerance, f"largest error {error.max():.3g}"


@pytest.mark.parametrize("normalize", [True, False], ids=["z", "raw"])
@pytest.mark.parametrize("value, run", [(1e8, 1), (1e7, 25), (1e300, 1), (-9999.0, 3)])
@pytest.mark.parametrize("max_length", [None, 1500])
def test_a_far_value_leaves_no_error_behind(kv, value, run, max_length, normalize):
    rng = np.random.default_rng(4)
    n, at = 2200, 700
    T = rng.standard_normal(n)
    T[at : at + run] = value
    got = streamed(T, 400, normalize, max_length, block=7)
    held = T[-max_length:] if max_length else T
    first = len(T) - len(held)
    exact = reference.exact_selfjoin(held, M) if normalize else exact_raw(held, M)
    position = np.arange(len(held) - M + 1) + first
    keep = (position + M <= at) | (position >= at + run)
    assert_close(got.distances, exact, keep, normalize)


@pytest.mark.parametrize("ratio", [1e-6, 1e-9, 1e-11])
@pytest.mark.parametrize("max_length", [None, 1800])
def test_near_flat_windows_meet_the_bound(kv, ratio, max_length):
    rng = np.random.default_rng(5)
    T = np.cumsum(rng.standard_normal(2000))
    level = 8.0
    T[900:1000] = level + ratio * level * rng.standard_normal(100)
    got = streamed(T, 600, True, max_length, block=5)
    held = T[-max_length:] if max_length else T
    exact = reference.exact_selfjoin(held, M)
    assert_close(got.distances, exact, np.ones(len(exact), dtype=bool), True)
    left, _ = reference.exact_left_right(held, M)
    assert_close(got.left_distances, left, np.ones(len(left), dtype=bool), True)
