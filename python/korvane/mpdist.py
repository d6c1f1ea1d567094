"""The matrix-profile distance (MPdist) between two series.

Two series are close under MPdist when most windows of each have a close
window somewhere in the other, wherever it lies: it compares series that
share shapes in a different order, of different lengths, or with a stretch
that only one of them has. MPdist is the k-th smallest value of the joined
profiles of A against B and of B against A.
"""

from __future__ import annotations

import math
import warnings
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments
from ._arrays import FloatArray
from ._local import PROGRESS_DELAY_SECONDS
from .profile import matrix_profile

if TYPE_CHECKING:
    from distributed import Client

DEFAULT_THRESHOLD = 0.05


def kth_smallest(joined: FloatArray, k: int) -> FloatArray:
    """The k-th smallest value (from 0) of each row of joined profiles, k
    capped at the last one. Where fewer than k + 1 values of a row are finite
    (windows with missing values, or flat ones when z-normalized, have +inf),
    the row's largest finite value: the distance of the part the two series
    share; +inf where none is."""
    k = min(k, joined.shape[-1] - 1)
    chosen: FloatArray = np.partition(joined, k, axis=-1)[..., k]
    short = ~np.isfinite(chosen)
    if short.any():
        largest = np.where(np.isfinite(joined[short]), joined[short], -np.inf).max(axis=-1)
        chosen[short] = np.where(largest > -np.inf, largest, np.inf)
    return chosen


def rank(threshold: float, length_A: int, length_B: int) -> int:
    """Which value of the joined profiles MPdist takes: ceil(threshold (n_A + n_B))."""
    return math.ceil(threshold * (length_A + length_B))


def ab_distances(
    T: FloatArray, other: FloatArray, m: int, normalize: bool, client: Client | None = None
) -> FloatArray:
    """The AB-join profile of T against other: each window's distance to its
    nearest window of other (+inf for none)."""
    with warnings.catch_warnings():
        # Series without a usable pair of windows are an answer to the
        # analyses built on AB-joins (+inf), not something to warn about
        # once per join.
        warnings.filterwarnings("ignore", message="no window of T has a usable nearest")
        distances: FloatArray = matrix_profile(
            T, m, other=other, normalize=normalize, client=client
        ).distances
    return distances


def _joined_profiles(
    A: FloatArray, B: FloatArray, m: int, normalize: bool, client: Client | None
) -> FloatArray:
    return np.concatenate(
        (ab_distances(A, B, m, normalize, client), ab_distances(B, A, m, normalize, client))
    )


def mpdist(
    A: ArrayLike,
    B: ArrayLike,
    m: int,
    threshold: float = DEFAULT_THRESHOLD,
    normalize: bool = True,
    *,
    client: Client | None = None,
) -> float:
    """The matrix-profile distance (MPdist) between the series `A` and `B`.

    Two series are close under MPdist when most windows of each have a close
    window somewhere in the other, wherever it lies.

    Parameters
    ----------
    A, B : array_like
        1-D real arrays, each at least `m` values long.
    m : int
        The window length.
    threshold : float, default 0.05
        Which share of the two series may lie farther apart than the result,
        ``0 <= threshold <= 1``: MPdist is the k-th smallest value (counting
        from 0), with ``k = ceil(threshold * (len(A) + len(B)))``, of the
        AB-join profile of `A` against `B` joined to that of `B` against `A`
        (k is capped at the last value).
    normalize : bool, default True
        z-normalized (True) or raw Euclidean (False) distances.
    client : dask.distributed.Client, optional
        Run the two AB-joins on the client's cluster.

    Returns
    -------
    float
        The distance; +inf when no window of one series has a usable window
        in the other (missing values, or flat windows when z-normalized).
        When fewer than k + 1 values are finite, the largest finite one: the
        distance of the part the two series share.

    Raises
    ------
    TypeError
        If `A` or `B` does not hold real numbers, `m` is not an int,
        `threshold` is not a number or `normalize` is not a bool.
    ValueError
        If `A` or `B` is not 1-D, `m` is not between 1 and the length of the
        shorter series, or `threshold` lies outside [0, 1].

    See Also
    --------
    mpdist_matrix : MPdist between every two of a collection of series.
    matrix_profile : The AB-joins MPdist is made from.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> rng = np.random.default_rng(0)
    >>> t = np.arange(600)
    >>> A = np.sin(t / 6) + 0.05 * rng.standard_normal(600)
    >>> B = np.sin(t[:400] / 6 + 1.0) + 0.05 * rng.standard_normal(400)  # shifted
    >>> C = rng.standard_normal(500)
    >>> bool(korvane.mpdist(A, B, 30) < korvane.mpdist(A, C, 30))
    True
    >>> round(korvane.mpdist(A, A, 30), 6)     # A against itself
    0.0
    """
    series_A, series_B = _arguments.series(A, "A"), _arguments.series(B, "B")
    m = _arguments.window(m, {"A": len(series_A), "B": len(series_B)})
    share = _arguments.fraction(threshold, "threshold")
    joined = _joined_profiles(series_A, series_B, m, _arguments.normalize(normalize), client)
    return float(kth_smallest(joined, rank(share, len(series_A), len(series_B))))


def mpdist_matrix(
    series: Any,
    m: int,
    threshold: float = DEFAULT_THRESHOLD,
    normalize: bool = True,
    *,
    progress: bool = False,
    client: Client | None = None,
) -> FloatArray:
    """The MPdist between every two of a collection of series, for clustering.

    Parameters
    ----------
    series : list of array_like or array_like, shape (count, n)
        At least one 1-D real series (lengths may differ), or a 2-D array
        with one series per row; each at least `m` values long.
    m : int
        The window length.
    threshold : float, default 0.05
        As for `mpdist`.
    normalize : bool, default True
        z-normalized (True) or raw Euclidean (False) distances.
    progress : bool, default False
        Draw a progress bar (tqdm) over the pairs on stderr when they take
        more than a couple of seconds.
    client : dask.distributed.Client, optional
        Run every pair's two AB-joins on the client's cluster; otherwise
        they run on all local cores.

    Returns
    -------
    numpy.ndarray of float64, shape (len(series), len(series))
        Symmetric, with 0 on the diagonal: entry ``[a, b]`` is
        ``mpdist(series[a], series[b], m, threshold, normalize)``.

    Raises
    ------
    TypeError
        If `series` is neither a list of series nor a 2-D array, a series
        does not hold real numbers, `m` is not an int, `threshold` is not a
        number, or `normalize` or `progress` is not a bool.
    ValueError
        If `series` is empty, a series is not 1-D, `m` is not between 1 and
        the length of the shortest series, or `threshold` lies outside
        [0, 1].

    See Also
    --------
    mpdist : The distance between two series.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> rng = np.random.default_rng(0)
    >>> t = np.arange(400)
    >>> collection = [
    ...     np.sin(t / 6) + 0.05 * rng.standard_normal(400),
    ...     np.sin(t[:300] / 6 + 2.0) + 0.05 * rng.standard_normal(300),
    ...     rng.standard_normal(350),
    ... ]
    >>> D = korvane.mpdist_matrix(collection, 30)
    >>> D.shape, bool(np.array_equal(D, D.T)), bool(np.all(np.diag(D) == 0))
    ((3, 3), True, True)
    >>> bool(D[0, 1] < D[0, 2])     # the two sines are the closest pair
    True
    """
    members = _arguments.series_list(series, "series")
    m = _arguments.window(m, {f"series[{k}]": len(s) for k, s in enumerate(members)})
    share = _arguments.fraction(threshold, "threshold")
    normalize = _arguments.normalize(normalize)
    progress = _arguments.flag(progress, "progress")
    count = len(members)
    result = np.zeros((count, count))
    pairs = [(a, b) for a in range(count) for b in range(a + 1, count)]
    from tqdm import tqdm  # type: ignore[import-untyped]

    with tqdm(
        pairs,
        unit="pair",
        delay=PROGRESS_DELAY_SECONDS,
        desc="mpdist",
        leave=False,
        disable=not progress,
    ) as bar:
        for a, b in bar:
            joined = _joined_profiles(members[a], members[b], m, normalize, client)
            result[a, b] = result[b, a] = float(
                kth_smallest(joined, rank(share, len(members[a]), len(members[b])))
            )
    return result
