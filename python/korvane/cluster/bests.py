"""Best partners found so far for every window, merged from the partial
results of tiles."""

from __future__ import annotations

from typing import Any

import numpy as np

from .._arrays import FloatArray, IndexArray
from .._result import MatrixProfile
from .tiles import Tile, TilePlan

# What a tile task returns: the bests of its row windows and, in a self-join,
# of its column windows.
TileResult = tuple[FloatArray, IndexArray, FloatArray | None, IndexArray | None]


class Bests:
    """The smallest distance seen for each window and the index that gave it:
    +inf and -1 until a tile offers a candidate. Merging is an elementwise
    minimum, so tiles may arrive in any order."""

    def __init__(self, windows: int) -> None:
        self.distances: FloatArray = np.full(windows, np.inf)
        self.indices: IndexArray = np.full(windows, -1, dtype=np.int64)

    @classmethod
    def restored(cls, distances: FloatArray, indices: IndexArray) -> Bests:
        bests = cls(0)
        bests.distances, bests.indices = distances, indices
        return bests

    def merge(self, start: int, distances: FloatArray, indices: IndexArray) -> None:
        """Merges the bests of windows start, start + 1, ... from one tile."""
        stop = start + len(distances)
        mine = self.distances[start:stop]
        better = distances < mine
        mine[better] = distances[better]
        self.indices[start:stop][better] = indices[better]


class MergedBests:
    """The bests merged so far: of the row windows (right bests in a
    self-join) and, in a self-join, of the column windows (left bests)."""

    def __init__(self, row_windows: int, col_windows: int, self_join: bool) -> None:
        self.rows = Bests(row_windows)
        self.cols = Bests(col_windows) if self_join else None

    def layout(self) -> dict[str, tuple[int, np.dtype[Any]]]:
        """Name, length and type of every array, as a checkpoint holds them."""
        return {name: (len(array), array.dtype) for name, array in self.arrays().items()}

    def arrays(self) -> dict[str, np.ndarray]:
        if self.cols is None:
            return {"distances": self.rows.distances, "indices": self.rows.indices}
        return {
            "right_distances": self.rows.distances,
            "right_indices": self.rows.indices,
            "left_distances": self.cols.distances,
            "left_indices": self.cols.indices,
        }

    def restore(self, arrays: dict[str, np.ndarray]) -> None:
        if self.cols is None:
            self.rows = Bests.restored(arrays["distances"], arrays["indices"])
        else:
            self.rows = Bests.restored(arrays["right_distances"], arrays["right_indices"])
            self.cols = Bests.restored(arrays["left_distances"], arrays["left_indices"])

    def profile(self, m: int, normalize: bool, e: int) -> MatrixProfile:
        """The profile of the merged bests: in a self-join the nearer of the
        left and the right partner (the left one on a tie)."""
        rows = self.rows
        if self.cols is None:
            return MatrixProfile(
                rows.distances, rows.indices, None, None, None, None, m, normalize, 0, False
            )
        right, left = rows, self.cols
        use_right = right.distances < left.distances
        return MatrixProfile(
            np.where(use_right, right.distances, left.distances),
            np.where(use_right, right.indices, left.indices),
            left.distances,
            left.indices,
            right.distances,
            right.indices,
            m,
            normalize,
            e,
            True,
        )

    def merge(self, plan: TilePlan, tile: Tile, result: TileResult) -> None:
        row_d, row_i, col_d, col_i = result
        self.rows.merge(plan.row_range(tile.row)[0], row_d, row_i)
        if self.cols is not None and col_d is not None and col_i is not None:
            self.cols.merge(plan.col_range(tile.col)[0], col_d, col_i)
