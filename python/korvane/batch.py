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
    """Compute the self-join profile of every row of a 2-D array of series.

    Parameters
    ----------
    X : array_like or dask.array.Array
        The series, one per row, all of one length. A NumPy array (or anything
        `numpy.asarray` accepts) gives a NumPy array, computed here or, with
        `client`, on the workers of its cluster. A dask array gives a lazy
        dask array with the same row chunks, computed by whichever scheduler
        computes it; `client` is not needed.
    m : int
        The window length, at most the length of a row.
    normalize : bool, default True
        z-normalized or raw Euclidean distances.
    client : dask.distributed.Client, optional
        Compute a NumPy `X` in blocks of rows on this client's cluster.
    progress : bool, default False
        With `client` and a NumPy array, a progress bar of finished blocks.

    Returns
    -------
    numpy.ndarray or dask.array.Array
        The distances, shape ``(rows, length - m + 1)``: row i is the
        self-join profile of row i of `X`, the values
        `_korvane.selfjoin_batch` gives.

    Raises
    ------
    TypeError
        If `m` is not an int or `normalize` not a bool.
    ValueError
        If `X` is not 2-D or `m` is out of range.

    See Also
    --------
    matrix_profile : The profile of one series, with indices.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> X = np.random.default_rng(0).standard_normal((4, 500)).cumsum(axis=1)
    >>> P = korvane.batch_profiles(X, 50)
    >>> P.shape
    (4, 451)
    >>> bool(np.allclose(P[2], korvane.matrix_profile(X[2], 50).distances))
    True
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
