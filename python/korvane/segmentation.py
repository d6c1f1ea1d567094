"""Regime changes from a self-join profile's nearest-neighbour arcs.

Each window i points at its nearest neighbour indices[i]: an arc. Within one
regime, windows find their neighbours in the same regime, so few arcs cross
the place where one regime gives way to another. The corrected arc curve is
the number of arcs over each position divided by the number that arcs to
random targets would give there (2 p (l - p) / l at position p, scaled by the
share of windows that have an arc), clipped to 1: low values mark changes.
"""

from __future__ import annotations

import warnings

import numpy as np

from .arguments import profile_argument, whole_number
from .arrays import FloatArray
from .profile import IndexArray, MatrixProfile

# Without L, the stretch at either end where the curve is not judged (its
# expected count there tends to 0) is this many windows long, and so is the
# least distance between two changes ...
DEFAULT_ZONE_PER_WINDOW = 5
# ... unless n_regimes regimes of equal length would leave more room: then
# no two changes lie closer than this share of such a regime. One valley of
# the curve is often wider than 5 m windows; a zone scaled to m alone lets
# every change fall into it.
DEFAULT_SPACING_PER_REGIME = 0.5


def arc_curve(mp: MatrixProfile, L: int) -> FloatArray:
    """The corrected arc curve, set to 1 within L of either end."""
    l = len(mp)
    source = np.flatnonzero(mp.indices >= 0)
    target = mp.indices[source]
    low, high = np.minimum(source, target), np.maximum(source, target)
    # An arc crosses the positions low + 1 ... high - 1.
    steps = (np.bincount(low + 1, minlength=l + 1)[:l + 1]
             - np.bincount(high, minlength=l + 1)[:l + 1])
    crossing = np.cumsum(steps)[:l].astype(np.float64)
    p = np.arange(l, dtype=np.float64)
    expected = 2.0 * p * (l - p) / l * (len(source) / l)
    curve = np.ones(l)
    judged = expected > 0
    curve[judged] = np.minimum(crossing[judged] / expected[judged], 1.0)
    curve[:L] = 1.0
    curve[max(l - L, 0):] = 1.0
    return curve


def regimes(mp: MatrixProfile, n_regimes: int, L: int | None = None
            ) -> tuple[IndexArray, FloatArray]:
    """Where the regime of a series changes, from its self-join profile.

    mp: a self-join profile (its indices are the arcs).
    n_regimes: how many regimes to split the series into (>= 1); up to
        n_regimes - 1 changes are returned.
    L: the exclusion zone around each change, in windows: no two changes lie
        within L of each other, and none within L of either end of the series.
        By default no change lies within 5 m of either end, and no two lie
        closer than the larger of 5 m and len(mp) / (2 n_regimes), half the
        length of a regime if all were equally long.

    Returns (positions, curve): the window positions of the changes, in
    increasing order, as an int64 array (fewer than n_regimes - 1 when the
    series has no room for more), and the corrected arc curve, a float64
    array with one value per window (1 within L of either end). Windows
    without a nearest neighbour (index -1) draw no arc. Fewer changes than
    n_regimes - 1 come with a UserWarning.
    """
    mp = profile_argument(mp, self_join=True, what="regimes")
    count = whole_number(n_regimes, "n_regimes", 1)
    if L is None:
        edge = DEFAULT_ZONE_PER_WINDOW * mp.m
        spacing = max(edge, int(DEFAULT_SPACING_PER_REGIME * len(mp) / count))
    else:
        edge = spacing = whole_number(L, "L", 1)
    curve = arc_curve(mp, edge)
    free = np.zeros(len(mp), dtype=bool)
    free[edge:len(mp) - edge] = True
    positions: list[int] = []
    while len(positions) < count - 1 and free.any():
        lowest = int(np.flatnonzero(free)[np.argmin(curve[free])])
        positions.append(lowest)
        free[max(0, lowest - spacing):lowest + spacing + 1] = False
    if len(positions) < count - 1:
        warnings.warn(f"only {len(positions)} of the {count - 1} regime changes asked for fit "
                      f"into {len(mp)} windows with changes at least {spacing} windows apart "
                      f"and {edge} from either end; ask for fewer regimes or give a smaller L",
                      UserWarning, stacklevel=2)
    return np.array(sorted(positions), dtype=np.int64), curve
