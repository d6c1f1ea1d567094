"""The front door of the exact join: `matrix_profile` checks its arguments
and runs the join on this machine or, given a client, on a Dask cluster."""

from __future__ import annotations

import os
import warnings
from typing import TYPE_CHECKING

from numpy.typing import ArrayLike

from . import _arguments
from ._arguments import FlatArgument
from ._local import local_profile
from ._result import MatrixProfile

if TYPE_CHECKING:
    from distributed import Client


def matrix_profile(
    T: ArrayLike,
    m: int,
    *,
    normalize: bool = True,
    other: ArrayLike | None = None,
    flat: FlatArgument = None,
    progress: bool = False,
    client: Client | None = None,
    checkpoint: str | os.PathLike[str] | None = None,
) -> MatrixProfile:
    """The matrix profile of T with the nearest neighbour of every window.

    T, other: anything numpy.asarray turns into a 1-D real array. Without
    `other`, a self-join of T (windows closer than ceil(m/4) to each other are
    never compared); with it, an AB-join: each window of T against the windows
    of `other`.
    m: the window length, 1 <= m <= the length of each series.
    normalize: z-normalized Euclidean distances (True) or raw Euclidean ones.
    flat: which windows count as flat when z-normalized (they get +inf and are
        nobody's neighbour): None for windows whose values are all equal, a
        float for windows whose standard deviation is at most that, or a
        boolean array with one flag per window of T (a threshold applies to the
        windows of `other` too). Windows whose values are all equal are flat
        whatever the override says.
    progress: draw a progress bar (tqdm) on stderr for joins that take more
        than a couple of seconds (on a cluster: of the finished tiles).
    client: a dask.distributed Client: the join runs as tiles on the workers of
        its cluster and gives the same profile (up to rounding in the last
        bits). Needs the `distributed` extra: pip install 'korvane[distributed]'.
    checkpoint: with a client, a file where finished tiles are kept as they
        complete; a run started again with the same arguments and file
        computes only the missing tiles. A file written for other arguments
        is refused (ValueError).

    Ctrl-C stops a running join within about a second (KeyboardInterrupt).
    """
    series = _arguments.series(T, "T")
    other_series = None if other is None else _arguments.series(other, "other")
    lengths = (
        {"T": len(series)}
        if other_series is None
        else {"T": len(series), "other": len(other_series)}
    )
    m = _arguments.window(m, lengths)
    normalize = _arguments.normalize(normalize)
    rule = _arguments.flat_rule(flat, len(series) - m + 1)
    if normalize and m <= 2:
        warnings.warn(
            f"z-normalized windows of m = {m} values carry no shape: every "
            "distance is 0 or 2*sqrt(2); use normalize=False or a longer window",
            UserWarning,
            stacklevel=2,
        )

    if client is not None:
        from .cluster.join import cluster_matrix_profile

        result = cluster_matrix_profile(
            series,
            m,
            normalize=normalize,
            other=other_series,
            flat=rule,
            client=_arguments.client(client),
            checkpoint=checkpoint,
            progress=progress,
        )
    elif checkpoint is not None:
        raise ValueError(
            "checkpoint needs a client: it keeps the finished tiles of a run on a cluster"
        )
    else:
        result = local_profile(series, other_series, m, normalize, rule, progress)

    if not (result.indices >= 0).any():
        warnings.warn(
            "no window of T has a usable nearest neighbour (missing values, flat "
            "windows or a series too short for its window): every distance is +inf "
            "or the partnerless value",
            UserWarning,
            stacklevel=2,
        )
    return result
