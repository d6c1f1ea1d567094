"""Motifs and discords: what the two ends of a matrix profile point at.

A motif is a pattern that occurs more than once: a pair of windows that are
each other's (or one the other's) nearest neighbour at a low distance, plus
every further window of the series as close to it. A discord is a window
whose nearest neighbour is far: a pattern that occurs nowhere else.

Findings never overlap. A window shifted by a few samples is the same
pattern, so no window of one finding starts within m samples of a window of
another, and no two occurrences of one motif overlap.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _arguments
from ._arrays import BoolArray
from ._result import MatrixProfile
from .search import distance_profile, spread_out

# Without a radius, a motif's further occurrences are the windows within
# this multiple of the pair's distance from its first window...
RADIUS_PER_PAIR_DISTANCE = 2.0
# ...or within this fraction of the profile's median distance, so that exact
# repeats, whose distances are zero up to rounding, still find each other.
RADIUS_ROUNDING_ALLOWANCE = 1e-6


@dataclass(frozen=True)
class Motif:
    """One shape and where it occurs, as `motifs` returns it.

    Attributes
    ----------
    windows : tuple of int
        The starts of its occurrences: the pair from the profile (a window and
        its nearest neighbour), then every further occurrence, closest first.
    distances : tuple of float
        Each occurrence's distance to the first window (0 for the first window
        itself).

    Examples
    --------
    >>> import korvane
    >>> motif = korvane.Motif(windows=(700, 200, 450), distances=(0.0, 0.5, 1.25))
    >>> print(motif)
    motif at window 700; also at 200 (0.5000), 450 (1.2500)
    """

    windows: tuple[int, ...]
    distances: tuple[float, ...]

    def __str__(self) -> str:
        occurrences = ", ".join(
            f"{w} ({d:.4f})" for w, d in zip(self.windows[1:], self.distances[1:])
        )
        return f"motif at window {self.windows[0]}; also at {occurrences}"


@dataclass(frozen=True)
class Discord:
    """A window far from every other, as `discords` returns it.

    Attributes
    ----------
    window : int
        The start of the window.
    distance : float
        Its distance to its nearest neighbour.
    neighbour : int
        The start of that nearest neighbour (a window of the other series in an
        AB-join).

    Examples
    --------
    >>> import korvane
    >>> print(korvane.Discord(window=467, distance=7.135, neighbour=605))
    discord at window 467, distance 7.1350 to window 605
    """

    window: int
    distance: float
    neighbour: int

    def __str__(self) -> str:
        return (
            f"discord at window {self.window}, distance {self.distance:.4f} "
            f"to window {self.neighbour}"
        )


def _neighboured(mp: MatrixProfile) -> BoolArray:
    """Windows with a nearest neighbour: a finite distance and an index.
    (A self-join window with no partner outside its exclusion zone has a
    finite distance but no neighbour: it is no finding.)"""
    found: BoolArray = np.isfinite(mp.distances) & (mp.indices >= 0)
    return found


def _block(blocked: BoolArray, start: int, m: int) -> None:
    blocked[max(0, start - m + 1) : start + m] = True


def motifs(
    mp: MatrixProfile, T: Any, k: int = 3, max_matches: int = 10, radius: float | None = None
) -> list[Motif]:
    """Find the motifs of a self-join profile: shapes that occur more than once.

    A motif starts from the lowest profile entry whose window and nearest
    neighbour are both free: they do not overlap each other, and no window of a
    motif already reported starts within m of either. Its further occurrences
    are the windows of `T` within `radius` of its first window, closest first,
    none overlapping another occurrence or a reported motif.

    Parameters
    ----------
    mp : MatrixProfile
        The self-join profile of `T`.
    T : array_like
        The series itself: its windows are searched for further occurrences.
    k : int, default 3
        The most motifs to return.
    max_matches : int, default 10
        The most occurrences of one motif, its pair included (at least 2).
    radius : float, optional
        A further occurrence is a window within this distance of the motif's
        first window. By default twice the pair's distance, plus a millionth of
        the profile's median distance so that exact repeats find each other.

    Returns
    -------
    list of Motif
        At most `k` motifs, lowest pair distance first.

    Raises
    ------
    TypeError
        If `mp` is not a MatrixProfile, or `k` or `max_matches` is not an int.
    ValueError
        If `mp` is the profile of an AB-join or of a series of another length,
        `k` is negative, `max_matches` is below 2 or `radius` is negative.

    See Also
    --------
    discords : The windows farthest from every other.
    match : Every occurrence of a given shape.

    Notes
    -----
    Windows without a nearest neighbour (+inf, or index -1) are never part of a
    motif.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> mp = korvane.matrix_profile(T, 50)
    >>> top = korvane.motifs(mp, T, k=2)[0]
    >>> print(top)
    motif at window 700; also at 200 (0.0000)
    >>> top.windows
    (700, 200)
    """
    mp = _arguments.profile(mp, self_join=True, what="motifs")
    T = _arguments.series(T, "T")
    if len(T) - mp.m + 1 != len(mp):
        raise ValueError(
            f"T has {len(T)} values, but mp is the profile of a series of "
            f"{len(mp) + mp.m - 1} values"
        )
    count = _arguments.whole_number(k, "k", 0)
    most = _arguments.whole_number(max_matches, "max_matches", 2)
    reach = _arguments.distance_or_none(radius, "radius")
    m, d = mp.m, mp.distances

    candidates = np.flatnonzero(_neighboured(mp))
    order = candidates[np.argsort(d[candidates], kind="stable")]
    allowance = (
        RADIUS_ROUNDING_ALLOWANCE * float(np.median(d[candidates])) if candidates.size else 0.0
    )
    blocked = np.zeros(len(mp), dtype=bool)  # starts within m of a reported window
    found: list[Motif] = []
    for first in order.tolist():
        if len(found) == count:
            break
        partner = int(mp.indices[first])
        if blocked[first] or blocked[partner] or abs(first - partner) < m:
            continue
        pair = float(d[first])
        _block(blocked, first, m)
        _block(blocked, partner, m)
        within = reach if reach is not None else RADIUS_PER_PAIR_DISTANCE * pair + allowance
        D = distance_profile(T[first : first + m], T, mp.normalize)
        close = np.flatnonzero(np.isfinite(D) & (D <= within) & ~blocked)
        close = close[np.argsort(D[close], kind="stable")]
        further = spread_out(close, m, most - 2, len(D))
        for w in further:
            _block(blocked, w, m)
        found.append(
            Motif((first, partner, *further), (0.0, pair, *(float(D[w]) for w in further)))
        )
    return found


def discords(mp: MatrixProfile, k: int = 3) -> list[Discord]:
    """Find the discords of a profile: the windows far from every other.

    Parameters
    ----------
    mp : MatrixProfile
        A self-join or AB-join profile.
    k : int, default 3
        The most discords to return.

    Returns
    -------
    list of Discord
        The `k` windows with the highest finite distances, highest first, no
        two within m of each other (a discord shifted by a few values is the
        same discord).

    Raises
    ------
    TypeError
        If `mp` is not a MatrixProfile or `k` is not an int.
    ValueError
        If `k` is negative.

    See Also
    --------
    motifs : The shapes that occur more than once.

    Notes
    -----
    Windows without a nearest neighbour (+inf, or index -1) are never discords.
    In an AB-join, a discord is a window of `T` far from every window of the
    other series, and its `neighbour` is a window of the other series.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> T[500:505] = 40.0                     # a spike
    >>> mp = korvane.matrix_profile(T, 50)
    >>> print(korvane.discords(mp, k=1)[0])
    discord at window 467, distance 7.1351 to window 605
    """
    mp = _arguments.profile(mp)
    count = _arguments.whole_number(k, "k", 0)
    candidates = np.flatnonzero(_neighboured(mp))
    order = candidates[np.argsort(-mp.distances[candidates], kind="stable")]
    return [
        Discord(w, float(mp.distances[w]), int(mp.indices[w]))
        for w in spread_out(order, mp.m, count, len(mp))
    ]


def closest_windows(mp: MatrixProfile, k: int) -> list[int]:
    """The k windows with the lowest distances to their nearest neighbours,
    lowest first, no two within m of each other: for an AB-join, the windows
    of the series that the other series comes closest to."""
    candidates = np.flatnonzero(_neighboured(mp))
    order = candidates[np.argsort(mp.distances[candidates], kind="stable")]
    return spread_out(order, mp.m, k, len(mp))
