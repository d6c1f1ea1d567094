"""Profiles of many equal-length series: `batch_profiles`, on this machine,
on a Dask cluster, or lazily as part of a dask array pipeline."""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Any

import numpy as np

from . import engine

if TYPE_CHECKING:
    from distributed import Client

def _check(shape: tuple[int, ...], m: object, normalize: object) -> int:
    """The number of windows per row, after checking the arguments."""
    if len(shape) != 2:
        raise ValueError(f"X must be 2-D (series, length), not {len(shape)}-D")
    if isinstance(m, bool) or not isinstance(m, (int, np.integer)):
        raise TypeError(f"m must be an int, not {type(m).__name__}")
    if not 1 <= m <= shape[1]:
        raise ValueError(f"m must satisfy 1 <= m <= the length of a series ({shape[1]}), "
                         f"not {m}")
    if not isinstance(normalize, (bool, np.bool_)):
        raise TypeError(f"normalize must be True or False, not {normalize!r}")
    return shape[1] - int(m) + 1


def batch_profiles(X: Any, m: int, normalize: bool = True, client: Client | None = None,
                   progress: bool = False) -> Any:
    """The self-join profile of every row of X, a (series, length) array:
    a (series, length - m + 1) array of distances, the same as
    `_korvane.selfjoin_batch` gives.

    X: a NumPy array (or anything numpy.asarray accepts): the result is a
        NumPy array, computed here or, with `client`, on its workers.
    X: a dask array: the result is a lazy dask array with the same row chunks,
        computed by whichever scheduler computes it (the client's, once a
        Client exists); `client` is not needed.
    progress: with a client and a NumPy array, a progress bar of finished
        blocks.
    """
    dask_array = sys.modules.get("dask.array")
    if dask_array is not None and isinstance(X, dask_array.Array):
        windows = _check(X.shape, m, normalize)
        rows = X.astype(np.float64).rechunk({1: -1})
        return rows.map_blocks(engine.selfjoin_batch, int(m), bool(normalize),
                               dtype=np.float64, chunks=(rows.chunks[0], (windows,)))
    series = np.asarray(X, dtype=np.float64)
    _check(series.shape, m, normalize)
    if client is None:
        return engine.selfjoin_batch(series, int(m), bool(normalize))
    from .cluster import cluster_batch_profiles

    return cluster_batch_profiles(client, series, int(m), bool(normalize), progress)
