"""The tile plan of a join: the distance matrix cut into square tiles of
windows, one task each, listed in the order that keeps a pool of workers
evenly busy.

The windows of each series are cut into segments of `tile_size` windows; a tile
compares the windows of one row segment with those of one column segment.
A self-join only needs the upper triangle: tile (i, j) with j >= i, holding
the pairs (r, c) with c >= r + e + 1 in global window positions (e is the
exclusion zone). A tile on the diagonal is a small self-join; a tile above
it gives each row window its best partner to the right and each column
window its best partner to the left. An AB-join needs every tile.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from functools import cached_property

# Throughput of the tile kernel on one core, in pairs per second; the plan
# uses it to size tiles and the cost model in docs/scaling.md to predict.
PAIRS_PER_SECOND_PER_CORE = 3e9
# A tile's result travels to the client: a distance and an index (8 bytes
# each) for every row window and, in a self-join, every column window.
RESULT_BYTES_PER_WINDOW = 16
# Result bytes per second that the client is expected to receive and merge
# while keeping up with the cluster.
CLIENT_BYTES_PER_SECOND = 1e8
# Tiles of 2^16 windows a side take about a second and a half on one core.
PREFERRED_TILE_SIZE = 2**16
# Below this size the per-task cost of the scheduler (about a millisecond)
# is no longer small against a tile's work.
SMALLEST_TILE_SIZE = 2**12
# The plan gives every worker thread at least this many tiles, so that the
# last tiles do not leave most threads idle, and a thread that gets less of
# its core (a machine shared with other work) holds up only a small tile.
TILES_PER_THREAD = 8
# At most this many segments per series (about half a million tiles in a
# self-join): longer series get longer tiles, so that the plan, the
# checkpoint's list of finished tiles and the scheduler's work stay small.
MOST_SEGMENTS = 1024


@dataclass(frozen=True)
class Tile:
    """One task of the plan: row segment `row`, column segment `col`."""

    row: int
    col: int
    pairs: int


def default_tile_size(row_windows: int, col_windows: int, self_join: bool, threads: int) -> int:
    """The tile size (edge length, in windows) for a join on `threads`
    worker threads: tiles of a second or more of work, large enough that the
    results reaching the client stay within CLIENT_BYTES_PER_SECOND on a large
    cluster and that there are at most MOST_SEGMENTS segments, and small
    enough that every thread gets TILES_PER_THREAD tiles."""
    threads = max(threads, 1)
    # A tile of size s takes s^2 / PAIRS_PER_SECOND_PER_CORE seconds and sends
    # 2 s RESULT_BYTES_PER_WINDOW bytes to the client.
    merge_size = (
        threads * 2 * RESULT_BYTES_PER_WINDOW * PAIRS_PER_SECOND_PER_CORE / CLIENT_BYTES_PER_SECOND
    )
    longest = max(row_windows, col_windows)
    size = max(PREFERRED_TILE_SIZE, math.ceil(merge_size), math.ceil(longest / MOST_SEGMENTS))
    pairs = row_windows * col_windows / (2 if self_join else 1)
    balance_size = math.isqrt(int(pairs / (TILES_PER_THREAD * threads)))
    size = max(SMALLEST_TILE_SIZE, min(size, balance_size))
    # Segments of equal length rather than a short one at the end.
    segments = math.ceil(longest / size)
    return math.ceil(longest / segments)


def is_plan_tile_size(tile_size: int, row_windows: int, col_windows: int) -> bool:
    """Whether `default_tile_size` can choose this size for some number of
    threads: at least SMALLEST_TILE_SIZE (or the whole series when it is
    shorter), and cutting the longer series into segments of equal length."""
    longest = max(row_windows, col_windows)
    if not min(SMALLEST_TILE_SIZE, longest) <= tile_size <= longest:
        return False
    return tile_size == math.ceil(longest / math.ceil(longest / tile_size))


def _band_pairs(r0: int, r1: int, c0: int, c1: int, e: int) -> int:
    """Pairs (r, c) with r0 <= r < r1, c0 <= c < c1 and c >= r + e + 1."""
    # Rows up to c0 - e - 1 see every column of the tile ...
    full_rows = max(0, min(r1, c0 - e) - r0)
    pairs = full_rows * (c1 - c0)
    # ... the following ones c1 - e - 1 - r columns, while that is positive.
    first, stop = max(r0, c0 - e), min(r1, c1 - e - 1)
    if stop > first:
        count = stop - first
        pairs += count * (c1 - e - 1) - (first + stop - 1) * count // 2
    return pairs


@dataclass(frozen=True)
class TilePlan:
    """Tiles of `tile_size` windows a side over row_windows x col_windows windows;
    a self-join (exclusion_zone given) covers the upper triangle only."""

    row_windows: int
    col_windows: int
    tile_size: int
    exclusion_zone: int | None

    @property
    def self_join(self) -> bool:
        return self.exclusion_zone is not None

    @property
    def row_segments(self) -> int:
        return math.ceil(self.row_windows / self.tile_size)

    @property
    def col_segments(self) -> int:
        return math.ceil(self.col_windows / self.tile_size)

    def row_range(self, k: int) -> tuple[int, int]:
        return k * self.tile_size, min((k + 1) * self.tile_size, self.row_windows)

    def col_range(self, k: int) -> tuple[int, int]:
        return k * self.tile_size, min((k + 1) * self.tile_size, self.col_windows)

    def number(self, tile: Tile) -> int:
        """The tile's number, which names it in a checkpoint."""
        return tile.row * self.col_segments + tile.col

    @cached_property
    def tiles(self) -> tuple[Tile, ...]:
        """Every tile that holds at least one pair, the largest first, so that
        the small ones fill the gaps at the end of the run."""
        tiles = []
        for i in range(self.row_segments):
            r0, r1 = self.row_range(i)
            for j in range(i if self.self_join else 0, self.col_segments):
                c0, c1 = self.col_range(j)
                if self.exclusion_zone is None:
                    pairs = (r1 - r0) * (c1 - c0)
                else:
                    pairs = _band_pairs(r0, r1, c0, c1, self.exclusion_zone)
                if pairs:
                    tiles.append(Tile(i, j, pairs))
        tiles.sort(key=lambda tile: -tile.pairs)
        return tuple(tiles)

    @property
    def pairs(self) -> int:
        return sum(tile.pairs for tile in self.tiles)
