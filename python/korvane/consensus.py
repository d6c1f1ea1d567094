"""The consensus motif of a collection of series: the one shape that every
series holds a close copy of.

The radius of a window of one series is the largest, over every other
series, of the distance from the window to its nearest window there. The
consensus motif is the window of smallest radius.

Finding it window by window would take an AB-join per window and series.
One AB-join of each series against one other series gives, for all of its
windows at once, the distance to their nearest window in that one series:
a lower bound of their radius. Candidates are taken in increasing order of
that bound, each one's radius is completed series by series, and the search
stops at the first candidate whose bound is no smaller than the best radius
found: most windows are ruled out by their bound alone.
"""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _arguments
from ._arrays import FloatArray, IndexArray
from .mpdist import ab_distances
from .profile import matrix_profile

if TYPE_CHECKING:
    from distributed import Client

# Radii that differ by no more than this (relative, and absolute for radii
# near 0) count as equal when the most central of equal motifs is chosen:
# the same radius reached through different pairs of windows differs in its
# last bits.
EQUAL_RADIUS_RELATIVE, EQUAL_RADIUS_ABSOLUTE = 1e-5, 1e-8


@dataclass(frozen=True)
class ConsensusMotif:
    """The window of one series closest to its nearest window in every other
    series.

    radius: the largest distance from the window to its nearest window in
        any other series (+inf when no window has a usable one everywhere).
    series_index: which series the window belongs to.
    window: its start in that series.
    """

    radius: float
    series_index: int
    window: int

    def __str__(self) -> str:
        return f"window {self.window} of series {self.series_index}, radius {self.radius:.4f}"


def _nearest_in_others(
    members: list[FloatArray], j: int, q: int, m: int, normalize: bool
) -> tuple[FloatArray, IndexArray, IndexArray]:
    """The nearest window of every other series to window q of series j: the
    distances, the series and the windows."""
    window = members[j][q : q + m]
    others = np.array([i for i in range(len(members)) if i != j], dtype=np.int64)
    distances, starts = np.empty(len(others)), np.empty(len(others), dtype=np.int64)
    for n, i in enumerate(others.tolist()):
        with warnings.catch_warnings():
            # A window without a usable one in a series has radius +inf there.
            warnings.filterwarnings("ignore", message="no window of T has a usable nearest")
            mp = matrix_profile(window, m, other=members[i], normalize=normalize)
        distances[n], starts[n] = mp.distances[0], mp.indices[0]
    return distances, others, starts


def _most_central(
    members: list[FloatArray], best: ConsensusMotif, m: int, normalize: bool
) -> ConsensusMotif:
    """The radius is the distance between two windows, and the far one of
    the pair may have the same radius: of the found window and those of its
    nearest windows in other series whose radius is equal, the one whose
    nearest windows are closest on average."""
    distances, series, starts = _nearest_in_others(
        members, best.series_index, best.window, m, normalize
    )
    mean = float(distances.mean())
    at_radius = np.isclose(
        distances, best.radius, rtol=EQUAL_RADIUS_RELATIVE, atol=EQUAL_RADIUS_ABSOLUTE
    )
    for i, w in zip(series[at_radius].tolist(), starts[at_radius].tolist()):
        theirs, _, _ = _nearest_in_others(members, i, w, m, normalize)
        if (
            np.isclose(
                theirs.max(), best.radius, rtol=EQUAL_RADIUS_RELATIVE, atol=EQUAL_RADIUS_ABSOLUTE
            )
            and theirs.mean() < mean
        ):
            best, mean = ConsensusMotif(best.radius, i, w), float(theirs.mean())
    return best


def _bounds(
    members: list[FloatArray], m: int, normalize: bool, client: Client | None
) -> list[FloatArray]:
    """For every series, each window's distance to its nearest window in the
    next series (the last one against the first): a lower bound of its
    radius."""
    count = len(members)
    return [
        ab_distances(members[j], members[(j + 1) % count], m, normalize, client)
        for j in range(count)
    ]


def consensus_motif(
    series: Any, m: int, normalize: bool = True, *, client: Client | None = None
) -> ConsensusMotif:
    """The window of one series closest to its nearest window in every other
    series of a collection: the shape they all share.

    series: a list of at least two 1-D series (lengths may differ), or a 2-D
        array with one series per row; each at least m values long.
    m: the window length.
    normalize: z-normalized (True) or raw Euclidean (False) distances.
    client: a dask.distributed Client: the AB-joins that bound the radius of
        every window run on its cluster.

    Returns a ConsensusMotif(radius, series_index, window). The window found
    and the nearest windows that define its radius have the same radius; of
    these, the one whose nearest windows in the other series are closest on
    average. Windows holding missing values, and flat ones
    when z-normalized, are never the motif and are no series' nearest window.
    """
    members = _arguments.series_list(series, "series", least=2)
    m = _arguments.window(m, {f"series[{k}]": len(s) for k, s in enumerate(members)})
    normalize = _arguments.normalize(normalize)
    count = len(members)
    bounds = _bounds(members, m, normalize, client)

    owner = np.concatenate([np.full(len(b), j, dtype=np.int64) for j, b in enumerate(bounds)])
    start = np.concatenate([np.arange(len(b), dtype=np.int64) for b in bounds])
    every_bound = np.concatenate(bounds)
    order = np.argsort(every_bound, kind="stable")

    best = ConsensusMotif(math.inf, 0, 0)
    for candidate in order.tolist():
        bound = float(every_bound[candidate])
        if not bound < best.radius:
            break
        j, q = int(owner[candidate]), int(start[candidate])
        window = members[j][q : q + m]
        radius = bound
        for i in range(count):
            if i in (j, (j + 1) % count):
                continue
            radius = max(radius, float(ab_distances(window, members[i], m, normalize, None)[0]))
            if not radius < best.radius:
                break
        if radius < best.radius:
            best = ConsensusMotif(radius, j, q)
    if not math.isfinite(best.radius):
        return best
    return _most_central(members, best, m, normalize)
