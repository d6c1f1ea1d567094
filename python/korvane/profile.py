"""The front door of the exact join: `matrix_profile` checks its arguments
and runs the join on this machine or, given a client, on a Dask cluster."""

from __future__ import annotations

import os
import warnings
from typing import TYPE_CHECKING

from numpy.typing import ArrayLike

from . import _arguments
from ._arguments import FlatArgument
from ._local import local_profile, nearest_neighbours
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
    k: int = 1,
) -> MatrixProfile:
    """Compute the matrix profile of a series, with every window's nearest neighbour.

    Without `other`, a self-join: each window of m values of `T` is compared
    with every other window of `T`, except those in its exclusion zone (windows
    whose starts differ by at most ceil(m/4) overlap too much to be a match).
    With `other`, an AB-join: each window of `T` is compared with every window
    of `other`.

    Parameters
    ----------
    T : array_like
        The series: anything `numpy.asarray` turns into a 1-D array of real
        numbers (a list, a pandas Series, float32 or integer values).
    m : int
        The window length, at least 1 and at most the length of each series.
    normalize : bool, default True
        Compare windows by z-normalized Euclidean distance (by shape, whatever
        their offset and scale), or by raw Euclidean distance.
    other : array_like, optional
        The second series of an AB-join.
    flat : None, float or array_like of bool, optional
        Which windows count as flat when z-normalized (they get +inf and are
        nobody's nearest neighbour): None, the windows whose values are all
        equal; a float, also the windows whose standard deviation is at most
        that (in `other` too); or one flag per window of `T`.
    progress : bool, default False
        Draw a progress bar (tqdm) on stderr for a join that takes more than a
        couple of seconds (with `client`: of the finished tiles).
    client : dask.distributed.Client, optional
        Run the join as tiles on the workers of this client's cluster. The
        profile is the same, up to rounding in the last bits. Needs the
        ``distributed`` extra.
    checkpoint : str or os.PathLike, optional
        With `client`, a file that keeps the finished tiles as they complete: a
        run started again with the same arguments and file computes only the
        tiles that are missing.
    k : int, default 1
        The number of nearest neighbours of every window. For k > 1,
        `distances` and `indices` are 2-D (one row per window, one column per
        neighbour, nearest first; +inf and -1 where a window has fewer than k
        candidates); the left and right profiles of a self-join keep k = 1.
        With `client`, each task compares a block of windows with every
        window, so a self-join compares each pair twice; no checkpoint.

    Returns
    -------
    MatrixProfile
        The distance from each window of `T` to its nearest neighbour (its k
        nearest, with `k`) and where that neighbour starts; in a self-join
        also the left and right profiles.

    Raises
    ------
    TypeError
        If `T` or `other` does not hold real numbers, `m` is not an int,
        `normalize` is not a bool or `flat` is of another kind.
    ValueError
        If a series is not 1-D, `m` is out of range, `flat` has the wrong shape
        or a negative threshold, or `checkpoint` is given without `client` or
        names a file written for other arguments, or `k` > 1 is given with
        `checkpoint`.
    ImportError
        If `client` is given and Dask is not installed.

    Warns
    -----
    UserWarning
        For z-normalized windows of m <= 2 values (they carry no shape), and
        when no window has a usable nearest neighbour.

    See Also
    --------
    approximate_profile : An upper bound of the profile in a share of the time.
    StreamingProfile : The profile of a series that grows.
    motifs, discords, regimes : What the profile points at.

    Notes
    -----
    A window holding a missing value (NaN, +-inf) gets +inf and index -1 and is
    nobody's nearest neighbour; every other entry is what it would be without
    it. Each reported distance is computed again directly from its pair of
    windows, so near-zero distances are exact to rounding. Ctrl-C stops a
    running join within about a second with KeyboardInterrupt.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> mp = korvane.matrix_profile(T, 50)
    >>> len(mp), mp.m, mp.exclusion_zone
    (951, 50, 13)
    >>> i = int(np.argmin(mp.distances))     # the closest pair: the shape and its copy
    >>> i, int(mp.indices[i]), round(float(mp.distances[i]), 6)
    (700, 200, 0.0)

    An AB-join compares the windows of `T` with those of another series:

    >>> ab = korvane.matrix_profile(T[:400], 50, other=T[600:])
    >>> j = int(np.argmin(ab.distances))
    >>> j, int(ab.indices[j]), ab.self_join
    (200, 100, False)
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
    k = _arguments.whole_number(k, "k", 1)
    if normalize and m <= 2:
        warnings.warn(
            f"z-normalized windows of m = {m} values carry no shape: every "
            "distance is 0 or 2*sqrt(2); use normalize=False or a longer window",
            UserWarning,
            stacklevel=2,
        )

    if k > 1:
        if checkpoint is not None:
            raise ValueError("k > 1 keeps no checkpoint; leave out checkpoint")
        if client is not None:
            from .cluster.neighbours import cluster_nearest_neighbours

            result = cluster_nearest_neighbours(
                series, other_series, m, normalize, rule, k, _arguments.client(client), progress
            )
        else:
            result = nearest_neighbours(series, other_series, m, normalize, rule, k, progress)
    elif client is not None:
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
