# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""Profiles of a batch of series on the workers of a Dask cluster, block by
block of rows."""

from __future__ import annotations

from typing import Any

import numpy as np
from distributed import Client, Future
from tqdm import tqdm  # type: ignore[import-untyped]

from .. import _engine
from .._arrays import FloatArray
from .._local import PROGRESS_DELAY_SECONDS
from .tasks import Scattered, Tasks, thread_count

# A batch of series is cut into blocks of rows, this many per worker thread,
# so that the threads stay evenly busy to the end.
BLOCKS_PER_THREAD = 4


def cluster_batch_profiles(
    client: Client, X: FloatArray, m: int, normalize: bool, progress: bool
) -> FloatArray:
    """batch_profiles of a NumPy array on the workers of `client`, block by
    block of rows; the arguments are checked."""
    profiles = np.empty((len(X), X.shape[1] - m + 1))
    rows = max(1, -(-len(X) // (BLOCKS_PER_THREAD * thread_count(client))))
    starts = range(0, len(X), rows)
    blocks = Scattered(client, lambda start: X[start : start + rows], starts)

    def submit(start: int, key: str) -> Future[Any]:
        return client.submit(
            _engine.selfjoin_batch, blocks[start], m, normalize, key=f"korvane-series-{start}-{key}"
        )

    tasks = Tasks(client, starts, submit)
    with tqdm(
        total=len(starts),
        unit="block",
        desc="series blocks",
        delay=PROGRESS_DELAY_SECONDS,
        disable=not progress,
    ) as bar:
        try:
            for start, result in tasks.results():
                profiles[start : start + len(result)] = result
                bar.update(1)
        finally:
            tasks.stop()
            blocks.release()
    return profiles
