"""FFT sliding dot product against direct sums."""

import numpy as np
import pytest


def direct(T, Q):
    m = len(Q)
    return np.array([np.dot(T[j : j + m], Q) for j in range(len(T) - m + 1)])


def test_small_example(kv):
    out = kv.sliding_dot_product(np.array([1.0, 2, 3, 4]), np.array([1.0, 1]))
    np.testing.assert_allclose(out, [3, 5, 7], atol=1e-12)


def test_query_is_not_reversed(kv):
    T = np.array([4.0, -1, 7, 2, 9])
    np.testing.assert_allclose(kv.sliding_dot_product(T, np.array([0.0, 1])), T[1:], atol=1e-12)


@pytest.mark.parametrize(
    "n, m",
    [(1, 1), (2, 1), (7, 7), (8, 3), (9, 4), (100, 1), (1009, 17), (1024, 100), (4097, 513)],
)
def test_against_direct_sums(kv, n, m):
    rng = np.random.default_rng(n * 31 + m)
    T, Q = rng.standard_normal(n), rng.standard_normal(m)
    expected = direct(T, Q)
    out = kv.sliding_dot_product(T, Q)
    scale = np.abs(T).max() * np.abs(Q).sum()
    np.testing.assert_allclose(out, expected, rtol=0, atol=1e-12 * scale * np.log2(2 * n + 1))
