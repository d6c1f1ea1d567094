"""Profiles of many equal-length series: `batch_profiles`, on this machine,
on a Dask cluster, or lazily as part of a dask array pipeline."""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _arguments, _engine

if TYPE_CHECKING:
    from distributed import Client


def _check(shape: tuple[int, ...], m: object, normalize: object) -> tuple[int, bool]:
    """The window length and the mode, after checking the arguments."""
    return _arguments.window(m, {"X[i]": shape[-1]}), _arguments.normalize(normalize)


def batch_profiles(
    X: Any, m: int, normalize: bool = True, client: Client | None = None, progress: bool = False
) -> Any:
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
        _arguments.two_dimensional(X.ndim, "X")
        m, normalize = _check(X.shape, m, normalize)
        rows = X.astype(np.float64).rechunk({1: -1})
        return rows.map_blocks(
            _engine.selfjoin_batch,
            m,
            normalize,
            dtype=np.float64,
            chunks=(rows.chunks[0], (X.shape[1] - m + 1,)),
        )
    series = _arguments.rows(X, "X")
    m, normalize = _check(series.shape, m, normalize)
    if client is None:
        return _engine.selfjoin_batch(series, m, normalize)
    from .cluster.batch import cluster_batch_profiles

    return cluster_batch_profiles(_arguments.client(client), series, m, normalize, progress)
