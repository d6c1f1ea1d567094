"""Query search: every place in a series where a given shape occurs."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _arguments, _native
from ._arrays import BoolArray, FloatArray, IndexArray
from ._result import exclusion_zone

# Without max_distance, match keeps the windows whose distance lies in the
# lowest quarter of the range of distances, unless that lies beyond two
# standard deviations below their mean (a query with few close windows among
# very many far ones). The scale is set without the closest window and its
# exclusion zone: a query cut from T finds itself at distance 0, and one
# near-exact copy would otherwise pull the threshold below every other match.
DEFAULT_RANGE_FRACTION = 0.25
DEFAULT_STANDARD_DEVIATIONS = 2.0


@dataclass(frozen=True)
class Match:
    """A window of the searched series and its distance to the query.

    Attributes
    ----------
    window : int
        The start of the window.
    distance : float
        Its distance to the query.

    Examples
    --------
    >>> import korvane
    >>> print(korvane.Match(window=700, distance=0.25))
    window 700 at distance 0.2500
    """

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


def default_max_distance(D: FloatArray, finite: BoolArray, m: int) -> float:
    """The default threshold of a distance profile with finite values (where
    `finite` is set): set from the distances outside the closest window's
    exclusion zone, never below the closest of those, so that the matches hold
    at least one window besides the closest."""
    closest = int(np.argmin(D))
    if not finite[closest]:  # only a NaN comes before the finite values
        closest = int(np.argmin(np.where(finite, D, np.inf)))
    zone = exclusion_zone(m)
    count, lowest, highest, mean, spread = _native.distance_summary(
        D, max(0, closest - zone), closest + zone + 1
    )
    if count == 0:
        count, lowest, highest, mean, spread = _native.distance_summary(D, 0, 0)
    by_range = lowest + DEFAULT_RANGE_FRACTION * (highest - lowest)
    by_spread = mean - DEFAULT_STANDARD_DEVIATIONS * spread
    return max(lowest, min(by_range, by_spread))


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
    """Find every window of a series close to a query shape.

    Parameters
    ----------
    Q : array_like
        The query, a 1-D array of m values, taken from `T` or from elsewhere.
    T : array_like
        The series to search, at least m values long.
    max_distance : float, optional
        The largest distance to report. By default, from the finite distances
        of `Q` to the windows of `T` other than the closest one and its
        exclusion zone (ceil(m/4) windows either side: the query's own window
        when `Q` is cut from `T`): a quarter of the way from the smallest to
        the largest of them, or their mean minus two standard deviations if
        that is smaller, but never below the smallest of them. The closest
        window is a match whenever anything is.
    k : int, optional
        The most matches to return; all of them by default, none for 0.
    normalize : bool, default True
        Compare by z-normalized Euclidean distance (by shape), or by raw
        Euclidean distance.

    Returns
    -------
    list of Match
        The windows within `max_distance`, closest first, no two overlapping.

    Raises
    ------
    TypeError
        If `Q` or `T` does not hold real numbers, `normalize` is not a bool or
        `k` is not an int.
    ValueError
        If `Q` is empty or longer than `T`, a series is not 1-D, `max_distance`
        or `k` is negative, or `Q` holds missing values or is flat when
        z-normalized (it has no shape to match).

    See Also
    --------
    motifs : Shapes that occur more than once, found without a query.

    Notes
    -----
    Windows of `T` holding missing values (NaN, +-inf), and flat windows when
    z-normalized, are never matches, as in the joins.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> found = korvane.match(T[200:250], T, k=3)   # the shape and its copy, both exact
    >>> sorted(f.window for f in found), [round(f.distance, 4) for f in found]
    ([200, 700], [0.0, 0.0])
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
        limit = default_max_distance(D, finite, len(Q))
    # A finite limit leaves out the missing distances by itself.
    close = np.flatnonzero(D <= limit if math.isfinite(limit) else finite)
    order = close[np.argsort(D[close], kind="stable")]
    return [Match(w, float(D[w])) for w in spread_out(order, len(Q), count, len(D))]
