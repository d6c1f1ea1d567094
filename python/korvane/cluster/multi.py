# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""The multi-dimensional self-join on a Dask cluster: the channels are
scattered to the workers once, the pairs are cut into parts (blocks of rows
of the triangle, about equal in pairs), and each part's bests come back to
the client, which merges them as they complete and finishes the profile.
Parts are pure, so a lost worker's parts simply run again."""

from __future__ import annotations

from typing import Any

import numpy as np
from distributed import Client, Future
from tqdm import tqdm  # type: ignore[import-untyped]

from .. import _native
from .._arrays import FloatArray, IndexArray
from .._local import PROGRESS_DELAY_SECONDS
from .batch import BLOCKS_PER_THREAD
from .tasks import Scattered, Tasks, thread_count


def _run_part(
    T: FloatArray,
    m: int,
    normalize: bool,
    include: list[int] | None,
    discords: bool,
    part: int,
    parts: int,
) -> tuple[FloatArray, IndexArray]:
    """One part on a worker (a function of this module: native functions do
    not pickle)."""
    bests, partners = _native.multi_self_join_part(T, m, normalize, include, discords, part, parts)
    return bests, partners


def cluster_multi_profile(
    T: FloatArray,
    m: int,
    normalize: bool,
    include: list[int] | None,
    discords: bool,
    client: Client,
    progress: bool,
) -> tuple[FloatArray, IndexArray]:
    """multi_profile's distances and indices on the workers of `client`; the
    arguments are checked."""
    # The native code checks the arguments here, before any part is sent: a
    # part that fails on a worker would only say so from there.
    _native.multi_pair_order(T, m, 0, 0, normalize, include, discords)
    parts = BLOCKS_PER_THREAD * thread_count(client)
    channels = Scattered(client, lambda _: T, [0])

    def submit(part: int, key: str) -> Future[Any]:
        return client.submit(
            _run_part,
            channels[0],
            m,
            normalize,
            include,
            discords,
            part,
            parts,
            key=f"korvane-multi-{part}-{key}",
        )

    best = np.full((T.shape[0], T.shape[1] - m + 1), np.inf)
    indices = np.full(best.shape, -1, dtype=np.int64)
    tasks = Tasks(client, range(parts), submit)
    with tqdm(
        total=parts,
        unit="part",
        desc="multi-dimensional profile",
        delay=PROGRESS_DELAY_SECONDS,
        disable=not progress,
    ) as bar:
        try:
            for _, (values, partners) in tasks.results():
                better = values < best
                best[better] = values[better]
                indices[better] = partners[better]
                bar.update(1)
        finally:
            tasks.stop()
            channels.release()
    return _native.finish_multi_self_join(T, m, normalize, include, discords, indices), indices
