"""Snippets: the few windows that together summarize a series best.

T is cut into consecutive non-overlapping segments of m values, the
candidates (a last part shorter than m is none). Each candidate gets a
profile over the windows of T: its MPdist to every window of m values,
computed from sub-windows of s values. The first
snippet is the candidate with the smallest sum of its profile; each next one
the candidate that most lowers the sum of the elementwise minimum of the
profiles chosen so far. Every window of T is then represented by the snippet
whose profile is lowest there (the first on ties): that snippet's fraction
of the windows and its regions.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from numpy.typing import ArrayLike

from . import _arguments
from ._arrays import FloatArray, IndexArray
from .mpdist import DEFAULT_THRESHOLD, ab_distances, kth_smallest


@dataclass(frozen=True)
class Snippet:
    """One of the windows that summarize a series.

    window: its start in the series (a multiple of m).
    fraction: the share of the series' windows it represents (the snippets'
        fractions add up to 1).
    regimes: the stretches of window starts it represents, an int64 array of
        [start, stop) rows in increasing order.
    profile: its MPdist to every window of the series.
    """

    window: int
    fraction: float
    regimes: IndexArray = field(repr=False)
    profile: FloatArray = field(repr=False)

    def __str__(self) -> str:
        return f"window {self.window}, {self.fraction:.1%} of the series"


def mpdist_profile(
    segment: FloatArray, T: FloatArray, s: int, threshold: float, normalize: bool
) -> FloatArray:
    """The MPdist, with windows of s values, from `segment` to every window of
    T as long as the segment."""
    m = len(segment)
    pieces = m - s + 1
    # rows[a, b]: the distance from the segment's a-th sub-window to T's b-th.
    rows = np.stack([ab_distances(T, segment[a : a + s], s, normalize) for a in range(pieces)])
    within = sliding_window_view(rows, pieces, axis=1).min(axis=2)  # (pieces, windows)
    nearest_piece = rows.min(axis=0)
    across = sliding_window_view(nearest_piece, pieces)  # (windows, pieces)
    joined = np.concatenate((within.T, across), axis=1)
    return kth_smallest(joined, math.ceil(threshold * 2 * m))


def _stretches(mask: np.ndarray[Any, np.dtype[np.bool_]]) -> IndexArray:
    """The [start, stop) runs of True in mask."""
    edges = np.diff(np.concatenate(([False], mask, [False])).astype(np.int8))
    return np.stack((np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)), axis=1).astype(
        np.int64
    )


def snippets(
    T: ArrayLike, m: int, k: int, percentage: float = 1.0, normalize: bool = True
) -> list[Snippet]:
    """The k windows of m values that together summarize T best.

    T: a 1-D real array.
    m: the snippet length, 1 <= m <= len(T).
    k: how many snippets, 1 <= k <= the number of candidates, len(T) // m
        (the segments of m values starting at 0, m, 2m, ...).
    percentage: the length of the sub-windows that the MPdist between two
        windows compares, as a share of m: s = ceil(percentage * m), between
        1 and m (0 < percentage <= 1). The default compares whole windows.
    normalize: z-normalized (True) or raw Euclidean (False) distances.

    Returns a list of k Snippets, in the order chosen: each with its window,
    the fraction of T's windows it represents, the regions it represents and
    its MPdist profile. The MPdist between two windows takes the k-th
    smallest of their sub-window profiles with k = ceil(0.05 * 2 m).
    """
    series = _arguments.series(T, "T")
    m = _arguments.window(m, {"T": len(series)})
    share = _arguments.fraction(percentage, "percentage")
    if share == 0:
        raise ValueError("percentage must be above 0: it sets the sub-window length")
    normalize = _arguments.normalize(normalize)
    candidates = np.arange(len(series) // m, dtype=np.int64) * m
    count = _arguments.whole_number(k, "k", 1)
    if count > len(candidates):
        raise ValueError(
            f"k must be at most the number of candidate segments, {len(candidates)} (got {count})"
        )
    s = min(math.ceil(share * m), m)

    profiles = np.stack(
        [
            mpdist_profile(series[c : c + m], series, s, DEFAULT_THRESHOLD, normalize)
            for c in candidates
        ]
    )
    # Windows no candidate reaches (missing values) count for none of them.
    reached = np.isfinite(profiles).any(axis=0)
    covered = np.full(profiles.shape[1], np.inf)
    chosen: list[int] = []
    for _ in range(count):
        areas = np.minimum(profiles[:, reached], covered[reached]).sum(axis=1)
        best = int(np.argmin(areas))
        chosen.append(best)
        covered = np.minimum(covered, profiles[best])

    owner = np.argmin(profiles[chosen], axis=0)
    return [
        Snippet(
            int(candidates[c]),
            float(np.count_nonzero(owner == n)) / len(owner),
            _stretches(owner == n),
            profiles[c],
        )
        for n, c in enumerate(chosen)
    ]
