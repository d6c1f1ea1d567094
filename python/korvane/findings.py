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
    """One pattern and where it occurs.

    windows: the starts of its occurrences: the pair from the profile (a
        window and its nearest neighbour), then every further occurrence,
        closest first.
    distances: each occurrence's distance to the first window (0 for the
        first window itself).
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
    """A window far from every other: its distance to its nearest neighbour
    (a window of the other series in an AB-join), and that neighbour's start."""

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
    """The k best motifs of a self-join profile, best (lowest pair distance)
    first.

    mp: the self-join profile of T.
    T: the series itself (its windows are searched for further occurrences).
    k: the most motifs to report.
    max_matches: the most occurrences of one motif, the pair included (>= 2).
    radius: a further occurrence is a window within this distance of the
        motif's first window; by default twice the pair's distance (plus a
        millionth of the profile's median distance, for exact repeats).

    Each motif starts from the lowest profile entry whose window and nearest
    neighbour are both free: they do not overlap each other, and no window of
    a reported motif starts within m of either. Its further occurrences come
    from the distances of its first window to every window of T (one sliding
    product), closest first, none overlapping another occurrence or a window
    of a reported motif. Windows that the joins leave without a neighbour
    (+inf, or index -1) are never part of a motif.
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
    """The k windows with the highest finite distances, highest first, no
    two within m of each other (a discord shifted by a few samples is the
    same discord). Works on self-join and AB-join profiles; windows without
    a nearest neighbour (+inf, or index -1) are no discords."""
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
