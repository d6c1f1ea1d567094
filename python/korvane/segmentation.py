"""Regime changes from a self-join profile's nearest-neighbour arcs.

Each window i points at its nearest neighbour indices[i]: an arc. Within one
regime, windows find their neighbours in the same regime, so few arcs cross
the place where one regime gives way to another. The corrected arc curve is
the number of arcs over each position divided by the number that arcs to
random targets would give there (2 p (l - p) / l at position p, scaled by the
share of windows that have an arc), clipped to 1: low values mark changes.
"""

from __future__ import annotations

import numpy as np

from . import _arguments
from ._arrays import FloatArray, IndexArray
from ._result import MatrixProfile

# Without L, the exclusion zone around each change, and the stretch at either
# end where the curve is not judged (its expected count there tends to 0), is
# this many windows long.
DEFAULT_ZONE_PER_WINDOW = 5


def arc_curve(mp: MatrixProfile, L: int) -> FloatArray:
    """The corrected arc curve, set to 1 within L of either end."""
    l = len(mp)
    source = np.flatnonzero(mp.indices >= 0)
    target = mp.indices[source]
    low, high = np.minimum(source, target), np.maximum(source, target)
    # An arc crosses the positions low + 1 ... high - 1.
    steps = (
        np.bincount(low + 1, minlength=l + 1)[: l + 1] - np.bincount(high, minlength=l + 1)[: l + 1]
    )
    crossing = np.cumsum(steps)[:l].astype(np.float64)
    p = np.arange(l, dtype=np.float64)
    expected = 2.0 * p * (l - p) / l * (len(source) / l)
    curve = np.ones(l)
    judged = expected > 0
    curve[judged] = np.minimum(crossing[judged] / expected[judged], 1.0)
    curve[:L] = 1.0
    curve[max(l - L, 0) :] = 1.0
    return curve


def regimes(
    mp: MatrixProfile, n_regimes: int, L: int | None = None
) -> tuple[IndexArray, FloatArray]:
    """Where the regime of a series changes, from its self-join profile.

    mp: a self-join profile (its indices are the arcs).
    n_regimes: how many regimes to split the series into (>= 1); up to
        n_regimes - 1 changes are returned.
    L: the exclusion zone around each change, in windows (default 5 m): no
        two changes lie within L of each other, and none within L of either
        end of the series.

    Returns (positions, curve): the window positions of the changes, in
    increasing order, as an int64 array (fewer than n_regimes - 1 when the
    series has no room for more), and the corrected arc curve, a float64
    array with one value per window (1 within L of either end). Windows
    without a nearest neighbour (index -1) draw no arc.
    """
    mp = _arguments.profile(mp, self_join=True, what="regimes")
    count = _arguments.whole_number(n_regimes, "n_regimes", 1)
    zone = DEFAULT_ZONE_PER_WINDOW * mp.m if L is None else _arguments.whole_number(L, "L", 1)
    curve = arc_curve(mp, zone)
    free = np.zeros(len(mp), dtype=bool)
    free[zone : len(mp) - zone] = True
    positions: list[int] = []
    while len(positions) < count - 1 and free.any():
        lowest = int(np.flatnonzero(free)[np.argmin(curve[free])])
        positions.append(lowest)
        free[max(0, lowest - zone) : lowest + zone + 1] = False
    return np.array(sorted(positions), dtype=np.int64), curve
