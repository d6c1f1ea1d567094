"""The matrix profile with nearest-neighbour indices: `matrix_profile` and
the `MatrixProfile` it returns."""

from __future__ import annotations

import math
import numbers
import os
import warnings
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _native
from .arrays import FloatArray

if TYPE_CHECKING:
    from distributed import Client

IndexArray = NDArray[np.int64]
FlatArgument = None | float | ArrayLike

# A join shows its progress bar only once it has run this long, so that quick
# joins print nothing.
PROGRESS_DELAY_SECONDS = 2.0


@dataclass(frozen=True)
class MatrixProfile:
    """The matrix profile of a series (a self-join) or of a series against
    another one (an AB-join).

    distances: the z-normalized or raw Euclidean distance from each window to
        its nearest neighbour; +inf where a window has no usable candidate.
    indices: the start of that nearest neighbour (a window of the other series
        in an AB-join); -1 exactly where the window has no usable candidate.
    left_distances, left_indices, right_distances, right_indices: self-join
        only (None in an AB-join): the best partner among the windows that
        start before i - exclusion_zone, and among those that start after
        i + exclusion_zone; `distances` is their elementwise minimum.
    """

    distances: FloatArray
    indices: IndexArray
    left_distances: FloatArray | None
    left_indices: IndexArray | None
    right_distances: FloatArray | None
    right_indices: IndexArray | None
    m: int
    normalize: bool
    exclusion_zone: int
    self_join: bool

    def __len__(self) -> int:
        return len(self.distances)


def exclusion_zone(m: int) -> int:
    """Windows of one series whose starts differ by at most this many samples
    are never matched with each other in a self-join."""
    return math.ceil(m / 4)


def as_series(values: ArrayLike, name: str) -> FloatArray:
    """A 1-D float64 array from anything NumPy turns into a 1-D real array."""
    array = np.asarray(values)
    if array.dtype == object or array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional (got {array.ndim} dimensions)")
    return np.ascontiguousarray(array, dtype=np.float64)


def check_window(m: object, lengths: dict[str, int]) -> int:
    if isinstance(m, bool) or not isinstance(m, numbers.Integral):
        raise TypeError(f"m must be an int, not {type(m).__name__}")
    shortest = min(lengths, key=lambda name: lengths[name])
    m = int(m)
    if not 1 <= m <= lengths[shortest]:
        raise ValueError(f"m must satisfy 1 <= m <= len({shortest}) = {lengths[shortest]} "
                         f"(got {m})")
    return m


def flat_rule(flat: FlatArgument, windows: int, name: str = "flat") -> Any:
    """What the native joins take as the flat-window rule: None, a threshold,
    or one flag per window."""
    if flat is None:
        return None
    if isinstance(flat, numbers.Real) and not isinstance(flat, bool):
        threshold = float(flat)
        if not threshold >= 0:
            raise ValueError(f"{name} must be a threshold >= 0 (got {flat})")
        return threshold
    mask = np.asarray(flat)
    if mask.dtype != np.bool_:
        raise TypeError(f"{name} must be None, a float threshold or a boolean array, "
                        f"not {mask.dtype}")
    if mask.shape != (windows,):
        raise ValueError(f"{name} must hold one flag per window: shape ({windows},), "
                         f"not {mask.shape}")
    return np.ascontiguousarray(mask)


class _ProgressBar:
    """A tqdm bar over the pairs a join compares; the native join calls it."""

    def __init__(self) -> None:
        from tqdm import tqdm  # type: ignore[import-untyped]

        self._bar = tqdm(total=0, unit="pair", unit_scale=True, delay=PROGRESS_DELAY_SECONDS,
                         desc="matrix profile", leave=False)

    def __call__(self, done: int, total: int) -> None:
        if self._bar.total != total:
            self._bar.total = total
        self._bar.update(done - self._bar.n)

    def close(self) -> None:
        self._bar.close()


def _run_with_progress(join: Callable[[Any], Any], progress: bool) -> Any:
    if not progress:
        return join(None)
    bar = _ProgressBar()
    try:
        return join(bar)
    finally:
        bar.close()


def local_profile(series: FloatArray, other: FloatArray | None, m: int, normalize: bool,
                  rule: Any, progress: bool) -> MatrixProfile:
    """The join on this machine; the arguments are checked."""
    if other is None:
        d, i, ld, li, rd, ri = _run_with_progress(
            lambda bar: _native.self_join(series, m, normalize, rule, bar), progress)
        return MatrixProfile(d, i, ld, li, rd, ri, m, normalize, exclusion_zone(m), True)
    d, i = _run_with_progress(
        lambda bar: _native.ab_join(series, other, m, normalize, rule,
                                    rule if isinstance(rule, float) else None, bar),
        progress)
    return MatrixProfile(d, i, None, None, None, None, m, normalize, 0, False)


def nearest_neighbours(series: FloatArray, other: FloatArray | None, m: int, normalize: bool,
                       rule: Any, k: int, progress: bool) -> MatrixProfile:
    """The k nearest neighbours of every window, on this machine; the
    arguments are checked."""
    windows = len(series) - m + 1
    d, i = _run_with_progress(
        lambda bar: _native.nearest_k(series, other, m, k, normalize, rule,
                                      rule if isinstance(rule, float) else None, bar),
        progress)
    zone = exclusion_zone(m) if other is None else 0
    return MatrixProfile(d.reshape(windows, k), i.reshape(windows, k), None, None, None, None,
                         m, normalize, zone, other is None)


def matrix_profile(T: ArrayLike, m: int, *, normalize: bool = True,
                   other: ArrayLike | None = None, flat: FlatArgument = None,
                   progress: bool = False, client: Client | None = None,
                   checkpoint: str | os.PathLike[str] | None = None, k: int = 1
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

    k: the number of nearest neighbours of every window (default 1). For
        k > 1, `distances` and `indices` are 2-D (one row per window, one
        column per neighbour, nearest first; +inf and -1 where a window has
        fewer than k candidates), and the left and right profiles are None.

    Ctrl-C stops a running join within about a second (KeyboardInterrupt).
    """
    series = as_series(T, "T")
    other_series = None if other is None else as_series(other, "other")
    lengths = {"T": len(series)} if other_series is None else {"T": len(series),
                                                               "other": len(other_series)}
    m = check_window(m, lengths)
    if not isinstance(normalize, (bool, np.bool_)):
        raise TypeError(f"normalize must be True or False, not {normalize!r}")
    normalize = bool(normalize)
    rule = flat_rule(flat, len(series) - m + 1)
    if isinstance(k, bool) or not isinstance(k, numbers.Integral):
        raise TypeError(f"k must be an int, not {type(k).__name__}")
    if k < 1:
        raise ValueError(f"k must be >= 1 (got {k})")
    k = int(k)
    if normalize and m <= 2:
        warnings.warn(f"z-normalized windows of m = {m} values carry no shape: every "
                      "distance is 0 or 2*sqrt(2); use normalize=False or a longer window",
                      UserWarning, stacklevel=2)

    if k > 1:
        if client is not None or checkpoint is not None:
            raise ValueError("k > 1 runs on this machine only; leave out client and checkpoint")
        result = nearest_neighbours(series, other_series, m, normalize, rule, k, progress)
    elif client is not None:
        from .cluster import cluster_matrix_profile

        result = cluster_matrix_profile(series, m, normalize=normalize, other=other_series,
                                        flat=rule, client=client, checkpoint=checkpoint,
                                        progress=progress)
    elif checkpoint is not None:
        raise ValueError("checkpoint needs a client: it keeps the finished tiles of a run "
                         "on a cluster")
    else:
        result = local_profile(series, other_series, m, normalize, rule, progress)

    if not (result.indices >= 0).any():
        warnings.warn("no window of T has a usable nearest neighbour (missing values, flat "
                      "windows or a series too short for its window): every distance is +inf "
                      "or the partnerless value", UserWarning, stacklevel=2)
    return result
