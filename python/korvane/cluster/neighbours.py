# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""The k nearest neighbours of every window on the workers of a Dask client.

The windows are cut into blocks of rows, one task each. A task compares its
rows with every window, so its rows' lists are complete and the client only
puts them in place. In a self-join a task makes three native calls: the
self-join of its rows with the exclusion zone either side (so that the zone
applies as in the whole series) and the AB-joins of its rows with the
windows before and after those, whose partners lie outside every row's zone;
it merges the three lists of each row. Each pair of a self-join is thus
compared twice, once from either window, where a triangle of tiles compares
it once: the price of lists that never need merging across tasks.
"""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np
from distributed import Client, Future
from tqdm import tqdm  # type: ignore[import-untyped]

from .. import _native
from .._arguments import FlatRule
from .._arrays import FloatArray, IndexArray
from .._local import PROGRESS_DELAY_SECONDS, nearest_neighbours
from .._result import MatrixProfile, exclusion_zone
from .tasks import Scattered, Tasks, thread_count

# Blocks per worker thread, so that threads that finish early find work.
BLOCKS_PER_THREAD = 4


class Block(NamedTuple):
    """Rows start .. stop - 1."""

    start: int
    stop: int


class Lists(NamedTuple):
    """k nearest neighbours of some rows, nearest first, and in a self-join
    their left and right single neighbours (None in an AB-join)."""

    distances: FloatArray
    indices: IndexArray
    left: tuple[FloatArray, IndexArray] | None
    right: tuple[FloatArray, IndexArray] | None


def _flags(rule: FlatRule, start: int, stop: int) -> FlatRule:
    """The rule for windows start .. stop - 1: a threshold or None applies to
    any window, flags are sliced."""
    return rule if rule is None or isinstance(rule, float) else rule[start:stop]


def _nearest(
    rows: FloatArray,
    columns: FloatArray | None,
    m: int,
    k: int,
    normalize: bool,
    flat: FlatRule,
    column_flat: FlatRule,
    offset: int,
) -> Lists:
    """The native k nearest neighbours of the windows of `rows` (among
    themselves when `columns` is None), partners moved by `offset`."""
    result = _native.nearest_k(rows, columns, m, k, normalize, flat, column_flat, None)
    windows = len(rows) - m + 1

    def moved(indices: IndexArray) -> IndexArray:
        return np.where(indices >= 0, indices + offset, -1)

    distances, indices = result.distances.reshape(windows, k), result.indices.reshape(windows, k)
    if columns is not None:
        return Lists(distances, moved(indices), None, None)
    left_d, left_i = result.left_distances, result.left_indices
    right_d, right_i = result.right_distances, result.right_indices
    assert left_d is not None and left_i is not None and right_d is not None and right_i is not None
    return Lists(distances, moved(indices), (left_d, moved(left_i)), (right_d, moved(right_i)))


def _rows(lists: Lists, start: int, stop: int) -> Lists:
    """Rows start .. stop - 1 of `lists`."""

    def cut(side: tuple[FloatArray, IndexArray] | None) -> tuple[FloatArray, IndexArray] | None:
        return None if side is None else (side[0][start:stop], side[1][start:stop])

    return Lists(
        lists.distances[start:stop], lists.indices[start:stop], cut(lists.left), cut(lists.right)
    )


def _nearer(
    side: tuple[FloatArray, IndexArray], lists: Lists | None
) -> tuple[FloatArray, IndexArray]:
    """A side's single neighbours, replaced by the nearest of `lists` where
    that is nearer or the side has none."""
    if lists is None:
        return side
    d, i = side[0].copy(), side[1].copy()
    nearest_d, nearest_i = lists.distances[:, 0], lists.indices[:, 0]
    better = (nearest_i >= 0) & ((i < 0) | (nearest_d < d))
    d[better], i[better] = nearest_d[better], nearest_i[better]
    return d, i


def _merged(own: Lists, before: Lists | None, after: Lists | None, k: int) -> Lists:
    """The nearest k of each row among the candidates of the three lists, and
    its left and right neighbours. A row with no candidate in any list keeps
    what `own` (the self-join of its neighbourhood, to which the native join
    gave its verdict) says of it."""
    parts = [lists for lists in (own, before, after) if lists is not None]
    indices = np.concatenate([lists.indices for lists in parts], axis=1)
    distances = np.concatenate([lists.distances for lists in parts], axis=1)
    # Entries without a partner sort last.
    order = np.argsort(np.where(indices >= 0, distances, np.nan), axis=1, kind="stable")[:, :k]
    best_indices = np.take_along_axis(indices, order, axis=1)
    best = np.where(best_indices >= 0, np.take_along_axis(distances, order, axis=1), np.inf)
    none = best_indices[:, 0] < 0
    best[none], best_indices[none] = own.distances[none], own.indices[none]
    assert own.left is not None and own.right is not None
    return Lists(best, best_indices, _nearer(own.left, before), _nearer(own.right, after))


def _self_join_block(
    series: FloatArray, m: int, k: int, normalize: bool, flat: FlatRule, block: Block
) -> Lists:
    """A task: the lists of rows block.start .. block.stop - 1 of a self-join."""
    e = exclusion_zone(m)
    windows = len(series) - m + 1
    r0, r1 = block
    s0, s1 = max(0, r0 - e), min(windows, r1 + e)
    near = _nearest(series[s0 : s1 + m - 1], None, m, k, normalize, _flags(flat, s0, s1), None, s0)
    rows = series[r0 : r1 + m - 1]
    row_flat = _flags(flat, r0, r1)
    before = (
        _nearest(rows, series[: s0 + m - 1], m, k, normalize, row_flat, _flags(flat, 0, s0), 0)
        if s0 > 0
        else None
    )
    after = (
        _nearest(rows, series[s1:], m, k, normalize, row_flat, _flags(flat, s1, windows), s1)
        if s1 < windows
        else None
    )
    return _merged(_rows(near, r0 - s0, r1 - s0), before, after, k)


def _ab_join_block(
    series_and_other: tuple[FloatArray, FloatArray],
    m: int,
    k: int,
    normalize: bool,
    flat: FlatRule,
    block: Block,
) -> Lists:
    """A task: the lists of rows block.start .. block.stop - 1 of an AB-join.
    As in the local AB-join, a threshold applies to both series, flags to the
    windows of the first only."""
    series, other = series_and_other
    r0, r1 = block
    return _nearest(
        series[r0 : r1 + m - 1],
        other,
        m,
        k,
        normalize,
        _flags(flat, r0, r1),
        flat if isinstance(flat, float) else None,
        0,
    )


def cluster_nearest_neighbours(
    series: FloatArray,
    other: FloatArray | None,
    m: int,
    normalize: bool,
    flat: FlatRule,
    k: int,
    client: Client,
    progress: bool,
) -> MatrixProfile:
    """matrix_profile(k=k) on the workers of `client`; the arguments are
    checked."""
    self_join = other is None
    windows = len(series) - m + 1
    e = exclusion_zone(m)
    # Blocks hold at least 2e + 2 rows, so that every row's neighbourhood
    # holds a window outside its zone whenever the series does.
    rows_per_block = max(2 * e + 2, -(-windows // (BLOCKS_PER_THREAD * thread_count(client))))
    if self_join and windows <= rows_per_block:
        return nearest_neighbours(series, None, m, normalize, flat, k, progress)
    # The rows shared evenly, so that no block is shorter than rows_per_block.
    count = windows // rows_per_block
    bounds = [windows * j // count for j in range(count + 1)]
    blocks = [Block(r0, r1) for r0, r1 in zip(bounds, bounds[1:])]

    inputs = Scattered(client, lambda _: series if other is None else (series, other), [0])

    def submit(block: Block, key: str) -> Future[Any]:
        task = _self_join_block if other is None else _ab_join_block
        return client.submit(
            task,
            inputs[0],
            m,
            k,
            normalize,
            flat,
            block,
            key=f"korvane-neighbours-{block.start}-{key}",
        )

    distances = np.empty((windows, k))
    indices = np.empty((windows, k), dtype=np.int64)
    left = (np.empty(windows), np.empty(windows, dtype=np.int64))
    right = (np.empty(windows), np.empty(windows, dtype=np.int64))
    tasks = Tasks(client, blocks, submit)
    with tqdm(
        total=len(blocks),
        unit="block",
        desc="nearest neighbours",
        delay=PROGRESS_DELAY_SECONDS,
        disable=not progress,
    ) as bar:
        try:
            for block, lists in tasks.results():
                r0, r1 = block
                distances[r0:r1], indices[r0:r1] = lists.distances, lists.indices
                for whole, part in ((left, lists.left), (right, lists.right)):
                    if part is not None:
                        whole[0][r0:r1], whole[1][r0:r1] = part
                bar.update(1)
        finally:
            tasks.stop()
            inputs.release()
    return MatrixProfile(
        distances,
        indices,
        left[0] if self_join else None,
        left[1] if self_join else None,
        right[0] if self_join else None,
        right[1] if self_join else None,
        m,
        normalize,
        e if self_join else 0,
        self_join,
    )
