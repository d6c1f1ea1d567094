"""MPdist against its definition, computed from brute-force AB-joins."""

import math

import numpy as np
import pytest

import korvane
from reference import abjoin

M = 16


def pieces(seed=0):
    """Three distinct shapes of 3 m values each, and a little noise maker."""
    rng = np.random.default_rng(seed)
    t = np.arange(3 * M)
    shapes = [np.sin(2 * np.pi * t / M), np.sign(np.sin(2 * np.pi * t / (1.5 * M))), (t % M) / M]
    return shapes, lambda n: 0.05 * rng.standard_normal(n)


def reference_mpdist(A, B, m, threshold=0.05, normalize=True):
    joined = np.concatenate((abjoin(A, B, m, normalize), abjoin(B, A, m, normalize)))
    k = min(math.ceil(threshold * (len(A) + len(B))), len(joined) - 1)
    ordered = np.sort(joined)
    if math.isfinite(ordered[k]):
        return float(ordered[k])
    finite = ordered[np.isfinite(ordered)]
    return float(finite[-1]) if len(finite) else math.inf


@pytest.fixture(scope="module")
def collection():
    (a, b, c), noise = pieces()
    same_pieces = np.concatenate((a, b, c))
    reordered = np.concatenate((c, a, b))
    longer = np.concatenate((b, c, a, b))
    other = np.random.default_rng(1).standard_normal(9 * M).cumsum()
    return [x + noise(len(x)) for x in (same_pieces, reordered, longer, other)]


@pytest.mark.parametrize("threshold", [0.0, 0.05, 0.3, 1.0])
@pytest.mark.parametrize("normalize", [True, False])
def test_mpdist_is_the_kth_smallest_of_the_joined_profiles(collection, threshold, normalize):
    A, B = collection[0], collection[2]
    assert korvane.mpdist(A, B, M, threshold, normalize) == pytest.approx(
        reference_mpdist(A, B, M, threshold, normalize), rel=1e-9, abs=1e-9
    )


def test_series_made_of_the_same_pieces_are_close(collection):
    same, reordered, longer, other = collection
    near = korvane.mpdist(same, reordered, M)
    assert near < 0.5 * korvane.mpdist(same, other, M)
    assert korvane.mpdist(same, longer, M) < 0.5 * korvane.mpdist(longer, other, M)


def test_matrix_holds_every_pair(collection):
    D = korvane.mpdist_matrix(collection, M, threshold=0.1)
    assert D.shape == (4, 4)
    np.testing.assert_array_equal(D, D.T)
    np.testing.assert_array_equal(np.diag(D), 0.0)
    for a in range(4):
        for b in range(a + 1, 4):
            assert D[a, b] == pytest.approx(
                reference_mpdist(collection[a], collection[b], M, 0.1), rel=1e-9, abs=1e-9
            )
    rows = np.stack([x[: 9 * M] for x in collection])
    np.testing.assert_allclose(
        korvane.mpdist_matrix(rows, M), korvane.mpdist_matrix([r for r in rows], M)
    )


def test_missing_values_leave_the_windows_that_hold_them():
    A, B = pieces()[0][0], pieces()[0][1]
    A = A.copy()
    A[5] = np.nan
    assert korvane.mpdist(A, B, M) == pytest.approx(reference_mpdist(A, B, M), rel=1e-9)
    # Most windows unusable: the largest finite value; none usable: +inf.
    A[5:-M] = np.nan
    assert korvane.mpdist(A, B, M, threshold=1.0) == pytest.approx(
        reference_mpdist(A, B, M, threshold=1.0), rel=1e-9
    )
    assert korvane.mpdist(np.full(3 * M, np.nan), B, M) == math.inf


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda A, B: korvane.mpdist(A, B, M, threshold=1.5), ValueError, "threshold"),
        (lambda A, B: korvane.mpdist(A, B, M, threshold="0.1"), TypeError, "threshold"),
        (lambda A, B: korvane.mpdist(A, B[: M - 1], M), ValueError, "len\\(B\\)"),
        (lambda A, B: korvane.mpdist(A, B, M, normalize=1), TypeError, "normalize"),
        (lambda A, B: korvane.mpdist_matrix([], M), ValueError, "at least 1"),
        (lambda A, B: korvane.mpdist_matrix(A, M), TypeError, "series"),
        (lambda A, B: korvane.mpdist_matrix([A, B[: M - 1]], M), ValueError, "series\\[1\\]"),
    ],
)
def test_refuses_bad_arguments(collection, call, error, text):
    with pytest.raises(error, match=text):
        call(collection[0], collection[1])
