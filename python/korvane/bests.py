"""Best partners found so far for every window, merged from the partial
results of tiles."""

from __future__ import annotations

import numpy as np

from .arrays import FloatArray
from .profile import IndexArray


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
