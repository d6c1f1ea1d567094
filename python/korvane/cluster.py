# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""Joins on a Dask cluster: one matrix profile computed as tiles on the
workers of a dask.distributed Client.

Each segment of the series is scattered to the workers once, and each tile
task receives only its two segments. The client keeps a bounded number of
tiles in flight and merges their results as they complete, so it holds the
profile and a few tiles at most. Tiles are pure: the scheduler runs the
tiles of a lost worker again elsewhere, and a segment lost with its worker is
scattered again, so a run survives the loss of workers with the same result.
"""

from __future__ import annotations

import contextlib
import os
import socket
import uuid
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import CancelledError
from typing import Any, Generic, NamedTuple, TypeVar

try:
    from distributed import Client, Future, LocalCluster, as_completed
except ImportError as err:
    raise ImportError("running on a cluster needs Dask's distributed scheduler: "
                      "pip install 'korvane[distributed]'") from err

import numpy as np
from tqdm import tqdm  # type: ignore[import-untyped]

from . import _native, engine
from .arrays import BoolArray, FloatArray
from .bests import Bests
from .checkpoint import CheckpointFile, Saved, fingerprint
from .profile import (PROGRESS_DELAY_SECONDS, IndexArray, MatrixProfile, exclusion_zone,
                      local_profile)
from .tiles import Tile, TilePlan, default_side, is_plan_side

# Tiles in flight per worker thread: one running and one waiting, so that no
# thread waits for the client between two tiles. The scheduler places a task
# on a worker when it is submitted, so a longer queue would fix the placement
# of the last tiles early and could leave one worker finishing alone.
IN_FLIGHT_PER_THREAD = 2
# A tile whose segment was lost with a worker is submitted again, at most
# this many times.
ATTEMPTS = 5
# A batch of series is cut into blocks of rows, this many per worker thread,
# so that the threads stay evenly busy to the end.
BLOCKS_PER_THREAD = 4

Job = TypeVar("Job")
TileResult = tuple[FloatArray, IndexArray, FloatArray | None, IndexArray | None]


class Segment(NamedTuple):
    """The values of windows start, start + 1, ... of one series, and the
    flat-window rule for them."""

    start: int
    values: FloatArray
    flat: float | BoolArray | None


def _run_tile(rows: Segment, cols: Segment, m: int, normalize: bool, self_join: bool,
              centres: tuple[float, float]) -> TileResult:
    """A tile task on a worker."""
    result: TileResult = _native.join_tile(rows.values, cols.values, m, normalize, rows.start,
                                           cols.start, self_join, centres[0], centres[1],
                                           rows.flat, cols.flat)
    return result


class _Scattered:
    """Pieces of the input on the workers, each scattered once, and scattered
    again when the worker that held it is lost (scattered data has no task
    that the scheduler could run again)."""

    def __init__(self, client: Client, make: Callable[[int], object],
                 numbers: Iterable[int]) -> None:
        self._client = client
        self._make = make
        numbers = sorted(numbers)
        futures = client.scatter([make(k) for k in numbers], hash=False) if numbers else []
        self._futures: dict[int, Future[Any]] = dict(zip(numbers, futures))

    def __getitem__(self, k: int) -> Future[Any]:
        future = self._futures[k]
        if future.status in ("cancelled", "lost", "error"):
            # In a list: scatter would split a tuple into its elements.
            future = self._futures[k] = self._client.scatter([self._make(k)], hash=False)[0]
        return future

    def release(self) -> None:
        self._client.cancel(list(self._futures.values()))


class _Tasks(Generic[Job]):
    """Jobs run as tasks on the cluster, in the order given, a bounded number
    in flight, yielded with their results as they complete. A job whose
    scattered input was lost with a worker is submitted again."""

    def __init__(self, client: Client, jobs: Iterable[Job],
                 submit: Callable[[Job, str], Future[Any]]) -> None:
        """submit(job, suffix) submits one job under a task key that ends in
        suffix, which tells the run and the attempt apart."""
        self._client = client
        self._submit_job = submit
        self._waiting = list(jobs)[::-1]  # popped from the end
        self._token = uuid.uuid4().hex[:12]
        self._in_flight: dict[Future[Any], tuple[Job, int]] = {}
        # Results are fetched in the background as tasks finish; an error is
        # handed over as the result, to be told apart from a lost input.
        self._completed = as_completed(with_results=True, raise_errors=False)
        self._limit = IN_FLIGHT_PER_THREAD * max(sum(client.nthreads().values()), 1)

    def _submit(self, job: Job, attempt: int) -> None:
        future = self._submit_job(job, f"{self._token}-{attempt}")
        self._in_flight[future] = (job, attempt)
        self._completed.add(future)

    def results(self) -> Iterator[tuple[Job, Any]]:
        while self._waiting and len(self._in_flight) < self._limit:
            self._submit(self._waiting.pop(), 1)
        for future, result in self._completed:
            job, attempt = self._in_flight.pop(future)
            future.release()
            if isinstance(result, CancelledError):
                # A scattered input of the job was lost with a worker.
                if attempt == ATTEMPTS:
                    raise RuntimeError(f"a task was cancelled {ATTEMPTS} times: workers of "
                                       "the cluster keep being lost")
                self._submit(job, attempt + 1)
                continue
            if isinstance(result, BaseException):
                raise result
            if self._waiting:
                self._submit(self._waiting.pop(), 1)
            yield job, result

    def stop(self) -> None:
        """Cancels the tasks still in flight."""
        self._client.cancel(list(self._in_flight))
        self._in_flight.clear()


class _MergedBests:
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
        return {"right_distances": self.rows.distances, "right_indices": self.rows.indices,
                "left_distances": self.cols.distances, "left_indices": self.cols.indices}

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
            return MatrixProfile(rows.distances, rows.indices, None, None, None, None, m,
                                 normalize, 0, False)
        right, left = rows, self.cols
        use_right = right.distances < left.distances
        return MatrixProfile(np.where(use_right, right.distances, left.distances),
                             np.where(use_right, right.indices, left.indices),
                             left.distances, left.indices, right.distances, right.indices,
                             m, normalize, e, True)

    def merge(self, plan: TilePlan, tile: Tile, result: TileResult) -> None:
        row_d, row_i, col_d, col_i = result
        self.rows.merge(plan.row_range(tile.row)[0], row_d, row_i)
        if self.cols is not None and col_d is not None and col_i is not None:
            self.cols.merge(plan.col_range(tile.col)[0], col_d, col_i)


def cluster_matrix_profile(T: FloatArray, m: int, *, normalize: bool, other: FloatArray | None,
                           client: Client, checkpoint: str | os.PathLike[str] | None,
                           progress: bool, flat: float | BoolArray | None = None,
                           _tile_side: int | None = None) -> MatrixProfile:
    """matrix_profile on the workers of `client`; the arguments are checked."""
    if not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed Client, not {type(client).__name__}")
    self_join = other is None
    row_windows = len(T) - m + 1
    col_windows = row_windows if other is None else len(other) - m + 1
    e = exclusion_zone(m)
    if self_join and row_windows <= 2 * e + 1:
        # Some window has no partner outside its exclusion zone at all, which
        # only happens when the series is shorter than about 1.5 m: too small
        # to be worth a cluster, and the local join gives such windows their
        # value.
        return local_profile(T, None, m, normalize, flat, progress)
    bests = _MergedBests(row_windows, col_windows, self_join)

    store = None
    saved: Saved | None = None
    if checkpoint is not None:
        store = CheckpointFile(checkpoint, fingerprint(T, other, m, normalize, flat))
        saved = store.load(bests.layout())
    done: list[int] = []
    if saved is not None:
        side = saved.side
        plan = TilePlan(row_windows, col_windows, side, e if self_join else None)
        assert store is not None
        store.check_fits(saved, plan, (lambda s: s == _tile_side) if _tile_side is not None
                         else (lambda s: is_plan_side(s, row_windows, col_windows)))
        bests.restore(saved.arrays)
        done = [int(k) for k in saved.done]
    elif _tile_side is not None:
        side = _tile_side
    else:
        side = default_side(row_windows, col_windows, self_join,
                            sum(client.nthreads().values()))
    plan = TilePlan(row_windows, col_windows, side, e if self_join else None)

    finished = set(done)
    todo = [tile for tile in plan.tiles if plan.number(tile) not in finished]
    centres = _native.centers(T, other, normalize)

    def segment(series: FloatArray, ranges: Callable[[int], tuple[int, int]],
                rule: float | BoolArray | None) -> Callable[[int], Segment]:
        def make(k: int) -> Segment:
            start, stop = ranges(k)
            part = rule if rule is None or isinstance(rule, float) else rule[start:stop]
            return Segment(start, series[start:stop + m - 1], part)
        return make

    row_numbers = {tile.row for tile in todo}
    col_numbers = {tile.col for tile in todo}
    if other is None:
        rows = cols = _Scattered(client, segment(T, plan.row_range, flat),
                                 row_numbers | col_numbers)
    else:
        # As in the local AB-join, a threshold applies to both series, flags
        # to the windows of T only.
        rows = _Scattered(client, segment(T, plan.row_range, flat), row_numbers)
        cols = _Scattered(client, segment(other, plan.col_range,
                                          flat if isinstance(flat, float) else None),
                          col_numbers)

    def submit(tile: Tile, key: str) -> Future[Any]:
        return client.submit(_run_tile, rows[tile.row], cols[tile.col], m, normalize,
                             self_join, centres, key=f"korvane-tile-{tile.row}-{tile.col}-{key}")

    tasks = _Tasks(client, todo, submit)
    with tqdm(total=len(plan.tiles), initial=len(plan.tiles) - len(todo), unit="tile",
              desc="tiles", delay=PROGRESS_DELAY_SECONDS, disable=not progress) as bar:
        try:
            for tile, result in tasks.results():
                bests.merge(plan, tile, result)
                done.append(plan.number(tile))
                bar.update(1)
                if store is not None and store.save_is_due():
                    store.save(side, done, bests.arrays())
        finally:
            tasks.stop()
            rows.release()
            if cols is not rows:
                cols.release()
            if store is not None and len(done) > len(finished):
                store.save(side, done, bests.arrays())

    return bests.profile(m, normalize, e)


def cluster_batch_profiles(client: Client, X: FloatArray, m: int, normalize: bool,
                           progress: bool) -> FloatArray:
    """batch_profiles of a NumPy array on the workers of `client`, block by
    block of rows; the arguments are checked."""
    if not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed Client, not {type(client).__name__}")
    profiles = np.empty((len(X), X.shape[1] - m + 1))
    threads = max(sum(client.nthreads().values()), 1)
    rows = max(1, -(-len(X) // (BLOCKS_PER_THREAD * threads)))
    starts = range(0, len(X), rows)
    blocks = _Scattered(client, lambda start: X[start:start + rows], starts)

    def submit(start: int, key: str) -> Future[Any]:
        return client.submit(engine.selfjoin_batch, blocks[start], m, normalize,
                             key=f"korvane-series-{start}-{key}")

    tasks = _Tasks(client, starts, submit)
    with tqdm(total=len(starts), unit="block", desc="series blocks",
              delay=PROGRESS_DELAY_SECONDS, disable=not progress) as bar:
        try:
            for start, result in tasks.results():
                profiles[start:start + len(result)] = result
                bar.update(1)
        finally:
            tasks.stop()
            blocks.release()
    return profiles


@contextlib.contextmanager
def open_client(scheduler: str | None, workers: int | None) -> Iterator[Client]:
    """A client of the scheduler at `scheduler`, or of a local cluster of
    `workers` worker processes (one thread each) started for the run."""
    if scheduler is not None:
        _check_reachable(scheduler)
        with Client(scheduler) as client:
            yield client
        return
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as local, Client(local) as client:
        yield client


def _check_reachable(scheduler: str) -> None:
    """Raises ValueError for an address that is not one, and OSError at once
    for a TCP scheduler that refuses the connection or does not answer within
    Dask's connect timeout: Dask itself retries a refused connection until its
    timeout has passed."""
    import dask.config
    from dask.utils import parse_timedelta
    from distributed.comm.addressing import parse_address, parse_host_port

    protocol, location = parse_address(scheduler)
    if protocol not in ("tcp", "tls"):
        return
    host, port = parse_host_port(location)
    timeout = parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"))
    with socket.create_connection((host, port), timeout=timeout):
        pass
