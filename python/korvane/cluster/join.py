# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""One matrix profile computed as tiles on the workers of a
dask.distributed Client.

Each segment of the series is scattered to the workers once, and each tile
task receives only its two segments. The client keeps a bounded number of
tiles in flight and merges their results as they complete, so it holds the
profile and a few tiles at most. Tiles are pure: the scheduler runs the
tiles of a lost worker again elsewhere, and a segment lost with its worker is
scattered again, so a run survives the loss of workers with the same result.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Any, NamedTuple

from distributed import Client, Future
from tqdm import tqdm  # type: ignore[import-untyped]

from .. import _native
from .._arguments import FlatRule
from .._arrays import FloatArray
from .._local import PROGRESS_DELAY_SECONDS, local_profile
from .._result import MatrixProfile, exclusion_zone
from .bests import MergedBests, TileResult
from .checkpoint import CheckpointFile, Saved, fingerprint
from .tasks import Scattered, Tasks, thread_count
from .tiles import Tile, TilePlan, default_tile_size, is_plan_tile_size


class Segment(NamedTuple):
    """The values of windows start, start + 1, ... of one series, and the
    flat-window rule for them."""

    start: int
    values: FloatArray
    flat: FlatRule


def _run_tile(
    rows: Segment,
    cols: Segment,
    m: int,
    normalize: bool,
    self_join: bool,
    centres: tuple[float, float],
    far_limits: tuple[float, float],
) -> TileResult:
    """A tile task on a worker."""
    result: TileResult = _native.join_tile(
        rows.values,
        cols.values,
        m,
        normalize,
        rows.start,
        cols.start,
        self_join,
        centres[0],
        centres[1],
        far_limits[0],
        far_limits[1],
        rows.flat,
        cols.flat,
    )
    return result


def cluster_matrix_profile(
    series: FloatArray,
    m: int,
    *,
    normalize: bool,
    other: FloatArray | None,
    client: Client,
    checkpoint: str | os.PathLike[str] | None,
    progress: bool,
    flat: FlatRule = None,
    _tile_size: int | None = None,
) -> MatrixProfile:
    """matrix_profile on the workers of `client`; the arguments are checked."""
    self_join = other is None
    row_windows = len(series) - m + 1
    col_windows = row_windows if other is None else len(other) - m + 1
    e = exclusion_zone(m)
    if self_join and row_windows <= 2 * e + 1:
        # Some window has no partner outside its exclusion zone at all, which
        # only happens when the series is shorter than about 1.5 m: too small
        # to be worth a cluster, and the local join gives such windows their
        # value.
        return local_profile(series, None, m, normalize, flat, progress)
    bests = MergedBests(row_windows, col_windows, self_join)

    store = None
    saved: Saved | None = None
    if checkpoint is not None:
        store = CheckpointFile(checkpoint, fingerprint(series, other, m, normalize, flat))
        saved = store.load(bests.layout())
    done: list[int] = []
    if saved is not None:
        tile_size = saved.tile_size
        assert store is not None
        store.check_fits(
            saved,
            TilePlan(row_windows, col_windows, tile_size, e if self_join else None),
            (lambda size: size == _tile_size)
            if _tile_size is not None
            else (lambda size: is_plan_tile_size(size, row_windows, col_windows)),
        )
        bests.restore(saved.arrays)
        done = [int(k) for k in saved.done]
    elif _tile_size is not None:
        tile_size = _tile_size
    else:
        tile_size = default_tile_size(row_windows, col_windows, self_join, thread_count(client))
    plan = TilePlan(row_windows, col_windows, tile_size, e if self_join else None)

    finished = set(done)
    todo = [tile for tile in plan.tiles if plan.number(tile) not in finished]
    # Taken from the whole series, so that every tile subtracts the same
    # centres and keeps the same values aside as far as the local join does.
    centres = _native.centres(series, other, normalize)
    far_limits = _native.far_limits(series, other, normalize)

    def segment(
        values: FloatArray, ranges: Callable[[int], tuple[int, int]], rule: FlatRule
    ) -> Callable[[int], Segment]:
        def make(k: int) -> Segment:
            start, stop = ranges(k)
            part = rule if rule is None or isinstance(rule, float) else rule[start:stop]
            return Segment(start, values[start : stop + m - 1], part)

        return make

    row_numbers = {tile.row for tile in todo}
    col_numbers = {tile.col for tile in todo}
    if other is None:
        rows = cols = Scattered(
            client, segment(series, plan.row_range, flat), row_numbers | col_numbers
        )
    else:
        # As in the local AB-join, a threshold applies to both series, flags
        # to the windows of the first only.
        rows = Scattered(client, segment(series, plan.row_range, flat), row_numbers)
        cols = Scattered(
            client,
            segment(other, plan.col_range, flat if isinstance(flat, float) else None),
            col_numbers,
        )

    def submit(tile: Tile, key: str) -> Future[Any]:
        return client.submit(
            _run_tile,
            rows[tile.row],
            cols[tile.col],
            m,
            normalize,
            self_join,
            centres,
            far_limits,
            key=f"korvane-tile-{tile.row}-{tile.col}-{key}",
        )

    tasks = Tasks(client, todo, submit)
    with tqdm(
        total=len(plan.tiles),
        initial=len(plan.tiles) - len(todo),
        unit="tile",
        desc="tiles",
        delay=PROGRESS_DELAY_SECONDS,
        disable=not progress,
    ) as bar:
        try:
            for tile, result in tasks.results():
                bests.merge(plan, tile, result)
                done.append(plan.number(tile))
                bar.update(1)
                if store is not None and store.save_is_due():
                    store.save(tile_size, done, bests.arrays())
        finally:
            tasks.stop()
            rows.release()
            if cols is not rows:
                cols.release()
            if store is not None and len(done) > len(finished):
                store.save(tile_size, done, bests.arrays())

    return bests.profile(m, normalize, e)
