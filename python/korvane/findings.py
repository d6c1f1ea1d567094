"""Motifs and discords: the windows at the two ends of a matrix profile.

A motif is a window with the lowest distance to its nearest neighbour, a
discord one with the highest finite distance. Windows that start within the
exclusion zone of an already reported window are the same finding shifted by
a few samples and are not reported again; in a self-join this holds for both
windows of a motif, and a window whose nearest neighbour belongs to a
reported motif is another occurrence of that motif.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from .arrays import BoolArray, FloatArray
from .neighbours import NeighbourFinder
from .windows import exclusion_zone, partnered_windows

# Two profile entries count as the same distance when they differ by no more
# than this fraction of the profile's typical (median finite) value: the
# entries of both windows of a motif pair come out of different roundings of
# the same sums.
SAME_DISTANCE_RELATIVE = 1e-6


@dataclass(frozen=True)
class Motif:
    window: int
    distance: float
    # Start of the nearest neighbour (in the other series for an AB-join),
    # None when the window has no candidate.
    partner: int | None
    # True when partner and window are each other's nearest neighbours, so
    # that the profile holds this distance at both: the two are a motif pair.
    pair: bool


@dataclass(frozen=True)
class Discord:
    window: int
    distance: float


def _candidates(profile: FloatArray, m: int, self_join: bool) -> BoolArray:
    """Windows that can be findings: finite entries, and in a self-join only
    windows that had a partner to be compared with."""
    ok = np.isfinite(profile)
    if self_join:
        ok &= partnered_windows(len(profile), m)
    return ok


class _Suppressor:
    """Remembers reported window starts and rejects starts within the
    exclusion zone of any of them."""

    def __init__(self, zone: int) -> None:
        self._zone = zone
        self._taken: list[int] = []

    def free(self, start: int) -> bool:
        return all(abs(start - t) > self._zone for t in self._taken)

    def take(self, start: int) -> None:
        self._taken.append(start)


def top_discords(profile: FloatArray, m: int, k: int, *, self_join: bool = True) -> list[Discord]:
    """The k windows with the highest finite distances, highest first."""
    ok = _candidates(profile, m, self_join)
    order = np.flatnonzero(ok)[np.argsort(-profile[ok], kind="stable")]
    taken = _Suppressor(exclusion_zone(m))
    found: list[Discord] = []
    for i in order:
        if len(found) == k:
            break
        if taken.free(int(i)):
            taken.take(int(i))
            found.append(Discord(int(i), float(profile[i])))
    return found


def top_motifs(profile: FloatArray, T: FloatArray, m: int, k: int, *, normalize: bool = True,
               other: FloatArray | None = None) -> list[Motif]:
    """The k windows with the lowest distances, lowest first, each with its
    nearest neighbour. T is the series whose windows the profile describes;
    other is the series it was joined against (None for a self-join)."""
    self_join = other is None
    ok = _candidates(profile, m, self_join)
    order = np.flatnonzero(ok)[np.argsort(profile[ok], kind="stable")]
    finder = NeighbourFinder(T, m, normalize, other)
    scale = float(np.median(profile[ok])) if ok.any() else 0.0
    tolerance = SAME_DISTANCE_RELATIVE * max(scale, math.ulp(1.0))
    taken = _Suppressor(exclusion_zone(m))
    found: list[Motif] = []
    for i in order:
        if len(found) == k:
            break
        i = int(i)
        if not taken.free(i):
            continue
        nearest = finder.nearest(i)
        partner = None if nearest is None else nearest[0]
        pair = (self_join and partner is not None
                and abs(float(profile[partner]) - float(profile[i])) <= tolerance)
        taken.take(i)
        if self_join and partner is not None:
            if not taken.free(partner):
                # The nearest neighbour belongs to a reported motif: this
                # window is one more occurrence of that motif, not a new one.
                continue
            taken.take(partner)
        found.append(Motif(i, float(profile[i]), partner, pair))
    return found
