"""The matrix profile with nearest-neighbour indices: `matrix_profile` and
the `MatrixProfile` it returns."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from .arrays import FloatArray

IndexArray = NDArray[np.int64]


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
