"""The result of every exact and approximate join: `MatrixProfile`, and its
construction from what a native join returns."""

from __future__ import annotations

from dataclasses import dataclass

from . import _native
from ._arrays import FloatArray, IndexArray


@dataclass(frozen=True)
class MatrixProfile:
    """The matrix profile of a series (a self-join) or of a series against
    another one (an AB-join).

    distances: the z-normalized or raw Euclidean distance from each window to
        its nearest neighbour; +inf where a window has no usable candidate.
    indices: the start of that nearest neighbour (a window of the other series
        in an AB-join); -1 exactly where the window has no usable candidate.
    left_distances, left_indices, right_distances, right_indices: self-join
        only (None in an AB-join): the best partner among the windows that
        start before i - exclusion_zone, and among those that start after
        i + exclusion_zone; `distances` is their elementwise minimum.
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
