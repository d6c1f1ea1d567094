"""The result of every exact and approximate join: `MatrixProfile`, and its
construction from what a native join returns."""

from __future__ import annotations

from dataclasses import dataclass

from . import _native
from ._arrays import FloatArray, IndexArray


@dataclass(frozen=True)
class MatrixProfile:
    """The matrix profile of a series, or of a series against another one.

    `matrix_profile`, `approximate_profile` and `StreamingProfile` return it; it
    is frozen. ``len(mp)`` is the number of windows, ``len(T) - m + 1``.

    Attributes
    ----------
    distances : numpy.ndarray of float64
        The distance from each window to its nearest neighbour; +inf where a
        window has no usable candidate (it holds a missing value, it is flat
        when z-normalized, or every candidate is).
    indices : numpy.ndarray of int64
        The start of that nearest neighbour (a window of the other series in an
        AB-join); -1 exactly where the window has no usable candidate.
    left_distances, left_indices : numpy.ndarray or None
        Self-join only (None in an AB-join): the best partner among the windows
        that start before ``i - exclusion_zone``.
    right_distances, right_indices : numpy.ndarray or None
        Self-join only: the best partner among the windows that start after
        ``i + exclusion_zone``. `distances` is the elementwise minimum of the
        left and right distances.
    m : int
        The window length.
    normalize : bool
        Whether the distances are z-normalized (True) or raw Euclidean.
    exclusion_zone : int
        ceil(m/4) in a self-join, 0 in an AB-join.
    self_join : bool
        True for a self-join, False for an AB-join.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> mp = korvane.matrix_profile(T, 50)
    >>> mp.self_join, mp.normalize, len(mp) == len(T) - 50 + 1
    (True, True, True)
    >>> bool(np.array_equal(mp.distances, np.minimum(mp.left_distances, mp.right_distances)))
    True
    >>> int(mp.left_indices[700]), int(mp.right_indices[200])   # back from the copy, ahead
    (200, 700)
    """

    distances: FloatArray
    indices: IndexArray
    left_distances: FloatArray | None
    left_indices: IndexArray | None
    right_distances: FloatArray | None
    right_indices: IndexArray | None
    m: int
    normalize: bool
    exclusion_zone: int
    self_join: bool

    def __len__(self) -> int:
        return len(self.distances)


def exclusion_zone(m: int) -> int:
    """Windows of one series whose starts differ by at most this many samples
    are never matched with each other in a self-join (the native joins'
    rule, asked of them)."""
    return int(_native.exclusion_zone(m))


def profile_from_native(
    result: _native.Profile, m: int, normalize: bool, self_join: bool
) -> MatrixProfile:
    """The MatrixProfile of a native join's result; the one place that reads
    one (its left and right parts are None in an AB-join)."""
    return MatrixProfile(
        result.distances,
        result.indices,
        result.left_distances,
        result.left_indices,
        result.right_distances,
        result.right_indices,
        m,
        normalize,
        exclusion_zone(m) if self_join else 0,
        self_join,
    )
