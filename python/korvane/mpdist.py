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
    """The matrix-profile distance between the series A and B.

    A, B: 1-D real arrays, each at least m values long.
    m: the window length.
    threshold: which share of the two series may lie farther apart than the
        result: MPdist is the k-th smallest value (counting from 0), with
        k = ceil(threshold * (len(A) + len(B))), of the AB-join profile of A
        against B joined to that of B against A (0 <= threshold <= 1; k is
        capped at the last value).
    normalize: z-normalized (True) or raw Euclidean (False) distances.
    client: a dask.distributed Client to run the two AB-joins on its cluster.

    Returns a float; +inf when no window of one series has a usable window in
    the other (missing values, or flat windows when z-normalized). When fewer
    values than k + 1 are finite, the largest finite one.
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

    series: a list of 1-D series (lengths may differ), or a 2-D array with one
        series per row; at least one, each at least m values long.
    m, threshold, normalize, client: as for `mpdist`.
    progress: draw a progress bar (tqdm) over the pairs on stderr when they
        take more than a couple of seconds.

    Returns a symmetric float64 array of shape (len(series), len(series))
    with 0 on the diagonal. Every pair's two AB-joins run on all cores (on
    the cluster of `client` if given).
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
