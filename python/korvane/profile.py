"""The matrix profile with nearest-neighbour indices: `matrix_profile` and
the `MatrixProfile` it returns."""

from __future__ import annotations

from dataclasses import dataclass

import os
from typing import TYPE_CHECKING

import numpy as np

from .arrays import FloatArray, IndexArray

if TYPE_CHECKING:
    from distributed import Client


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


def matrix_profile(T: object, m: int, normalize: bool = True, other: object = None, *,
                   client: Client | None = None, checkpoint: str | os.PathLike[str] | None = None,
                   progress: bool = False) -> MatrixProfile:
    """The matrix profile of T (a self-join), or of T against other (an
    AB-join), z-normalized or raw.

    client: a dask.distributed Client: the join runs as tiles on its workers
        and gives the same profile (needs the `distributed` extra).
    checkpoint: with a client, a file where finished tiles are kept; a run
        started again with the same arguments and file computes only the
        tiles that are missing.
    progress: show a progress bar of finished tiles.
    """
    series = np.ascontiguousarray(T, dtype=np.float64)
    other_series = None if other is None else np.ascontiguousarray(other, dtype=np.float64)
    if client is not None:
        from .cluster import cluster_matrix_profile

        return cluster_matrix_profile(series, m, normalize=normalize, other=other_series,
                                      client=client, checkpoint=checkpoint, progress=progress)
    if checkpoint is not None:
        raise ValueError("checkpoint needs a client: it keeps the tiles of a run on a cluster")
    # STAND-IN until the native join: the whole join as a single tile.
    from . import _tile_standin, engine

    self_join = other_series is None
    cols = series if other_series is None else other_series
    centres = engine.centers(series, other_series, normalize)
    row_d, row_i, col_d, col_i = engine.join_tile(series, cols, m, normalize, 0, 0, self_join,
                                                  *centres)
    left = None if col_d is None or col_i is None else (col_d, col_i)
    return _tile_standin.finish(series, m, normalize, (row_d, row_i), left)
