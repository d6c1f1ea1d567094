"""Query search: every place in a series where a given shape occurs."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _arguments, _native
from ._arrays import FloatArray, IndexArray

# Without max_distance, match keeps the windows whose distance lies in the
# lowest quarter of the range from the smallest to the largest finite distance.
DEFAULT_RANGE_FRACTION = 0.25


@dataclass(frozen=True)
class Match:
    """A window of the searched series and its distance to the query."""

    window: int
    distance: float

    def __str__(self) -> str:
        return f"window {self.window} at distance {self.distance:.4f}"


def distance_profile(Q: FloatArray, T: FloatArray, normalize: bool) -> FloatArray:
    """The distance from Q to every window of T (len(Q) long). The native
    code computes it (raw: by FFT where that pays, with every distance whose
    rounding could show computed again directly; otherwise as the AB-join of
    T against the one window Q) and applies the rules of every join (windows
    with missing values, and flat windows when z-normalized, get +inf; a query
    that is itself unusable gives +inf everywhere)."""
    return _native.query_distances(Q, T, normalize)


def spread_out(order: IndexArray, m: int, k: int | None, length: int) -> list[int]:
    """The first k window starts of `order` (all with k None) that do not
    overlap: each one skips the starts within m - 1 of one already taken."""
    taken: list[int] = []
    blocked = np.zeros(length, dtype=bool)
    for start in order.tolist():
        if k is not None and len(taken) == k:
            break
        if blocked[start]:
            continue
        taken.append(start)
        blocked[max(0, start - m + 1) : start + m] = True
    return taken


def match(
    Q: Any, T: Any, max_distance: float | None = None, k: int | None = None, normalize: bool = True
) -> list[Match]:
    """Every window of T whose distance to the query Q is at most
    `max_distance`, best first, at most k of them, no two overlapping.

    Q: the query, a 1-D array of m values, taken from T or from elsewhere.
    T: the series to search (at least m values).
    max_distance: the largest distance to report; by default a quarter of the
        way from the smallest to the largest finite distance of Q to the
        windows of T.
    k: the most matches to report (None: all).
    normalize: z-normalized distances (True) or raw Euclidean ones (False).

    Windows of T holding missing values (NaN, +-inf), and flat windows when
    z-normalized, are never matches, as in the joins. A query that holds
    missing values, or is flat when z-normalized, raises ValueError.
    """
    Q = _arguments.series(Q, "Q")
    T = _arguments.series(T, "T")
    normalize = _arguments.normalize(normalize)
    if len(Q) == 0:
        raise ValueError("Q must hold at least one value")
    if len(Q) > len(T):
        raise ValueError(f"Q ({len(Q)} values) is longer than T ({len(T)} values)")
    limit = _arguments.distance_or_none(max_distance, "max_distance")
    count = None if k is None else _arguments.whole_number(k, "k", 0)

    D = distance_profile(Q, T, normalize)
    finite = np.isfinite(D)
    if not finite.any() and not math.isfinite(float(distance_profile(Q, Q, normalize)[0])):
        what = (
            "holds missing values"
            if not np.isfinite(Q).all()
            else "is flat, so it has no z-normalized shape (use normalize=False)"
        )
        raise ValueError(f"Q {what}; it matches no window")
    if not finite.any():
        return []
    if limit is None:
        lowest, highest = float(D[finite].min()), float(D[finite].max())
        limit = lowest + DEFAULT_RANGE_FRACTION * (highest - lowest)
    close = np.flatnonzero(finite & (D <= limit))
    order = close[np.argsort(D[close], kind="stable")]
    return [Match(w, float(D[w])) for w in spread_out(order, len(Q), count, len(D))]
