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

from . import _arguments
from ._arrays import FloatArray, IndexArray
from ._result import MatrixProfile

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
    """Find where the regime of a series changes, from its self-join profile.

    Each window points at its nearest neighbour: an arc. Within one regime,
    windows find their neighbours in the same regime, so few arcs cross the
    place where one regime gives way to another. The corrected arc curve is the
    number of arcs over each position divided by the number that arcs to random
    targets would give there, clipped to 1: low values mark changes.

    Parameters
    ----------
    mp : MatrixProfile
        A self-join profile.
    n_regimes : int
        How many regimes to split the series into (at least 1); up to
        ``n_regimes - 1`` changes are returned.
    L : int, optional
        The exclusion zone around each change, in windows: no two changes lie
        within `L` of each other, and none within `L` of either end. By default
        no change lies within 5 m of either end, and no two lie closer than the
        larger of 5 m and ``len(mp) / (2 n_regimes)``, half the length of a
        regime if all were equally long.

    Returns
    -------
    positions : numpy.ndarray of int64
        The window positions of the changes, in increasing order (fewer than
        ``n_regimes - 1`` when the series has no room for more).
    curve : numpy.ndarray of float64
        The corrected arc curve, one value per window, 1 within `L` of either
        end.

    Raises
    ------
    TypeError
        If `mp` is not a MatrixProfile, or `n_regimes` or `L` is not an int.
    ValueError
        If `mp` is the profile of an AB-join, `n_regimes` is below 1 or `L`
        below 1.

    Warns
    -----
    UserWarning
        When fewer than ``n_regimes - 1`` changes come back.

    Notes
    -----
    Windows without a nearest neighbour (index -1) draw no arc.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> rng = np.random.default_rng(1)
    >>> t = np.arange(3000)
    >>> T = np.where(t < 1500, np.sin(t / 5), np.sign(np.sin(t / 9)))   # sine, then square wave
    >>> T = T + 0.1 * rng.standard_normal(3000)
    >>> mp = korvane.matrix_profile(T, 40)
    >>> changes, curve = korvane.regimes(mp, n_regimes=2)
    >>> bool(abs(int(changes[0]) - 1500) < 40), len(curve) == len(mp)
    (True, True)
    """
    mp = _arguments.profile(mp, self_join=True, what="regimes")
    count = _arguments.whole_number(n_regimes, "n_regimes", 1)
    if L is None:
        edge = DEFAULT_ZONE_PER_WINDOW * mp.m
        spacing = default_spacing(len(mp), mp.m, count)
    else:
        edge = spacing = _arguments.whole_number(L, "L", 1)
    curve = arc_curve(mp, edge)
    return change_positions(curve, count, edge, spacing), curve


def default_spacing(windows: int, m: int, n_regimes: int) -> int:
    """The least distance between two changes without L."""
    return max(DEFAULT_ZONE_PER_WINDOW * m, int(DEFAULT_SPACING_PER_REGIME * windows / n_regimes))


def change_positions(curve: FloatArray, count: int, edge: int, spacing: int) -> IndexArray:
    """Up to count - 1 positions of the lowest values of the curve, none
    within `edge` of either end and no two within `spacing` of each other,
    in increasing order; a UserWarning when fewer come back."""
    free = np.zeros(len(curve), dtype=bool)
    free[edge : len(curve) - edge] = True
    positions: list[int] = []
    while len(positions) < count - 1 and free.any():
        lowest = int(np.flatnonzero(free)[np.argmin(curve[free])])
        positions.append(lowest)
        free[max(0, lowest - spacing) : lowest + spacing + 1] = False
    if len(positions) < count - 1:
        warnings.warn(
            f"only {len(positions)} of the {count - 1} regime changes asked for fit "
            f"into {len(curve)} windows with changes at least {spacing} windows apart "
            f"and {edge} from either end; ask for fewer regimes",
            UserWarning,
            stacklevel=3,
        )
    return np.array(sorted(positions), dtype=np.int64)


def left_arc_expectation(windows: int, zone: int) -> FloatArray:
    """For each position p, how many arcs would cross it if every window i
    pointed at a window drawn uniformly from the c_i = i - zone windows before
    its exclusion zone: the sum over i > p with c_i > 0 of min(p, c_i) / c_i."""
    i = np.arange(windows, dtype=np.float64)
    candidates = i - zone
    share = np.zeros(windows + 1)
    has = candidates > 0
    share[:-1][has] = 1.0 / candidates[has]
    # Windows p + 1 ... p + zone (at most) see p as all of their candidates
    # or more: each crosses p for sure when it has any; farther ones do with
    # probability p / c_i.
    tail = np.cumsum(share[::-1])[::-1]  # tail[k]: sum of 1 / c_i for i >= k
    has_count = np.concatenate((np.cumsum(has[::-1])[::-1], [0]))  # windows >= k with c_i > 0
    p = np.arange(windows)
    near_end = np.minimum(p + zone + 1, windows)
    sure = has_count[np.minimum(p + 1, windows)] - has_count[near_end]
    expected: FloatArray = sure + p * tail[near_end]
    return expected


class LeftArcs:
    """The arcs from every window held by a stream to its left nearest
    neighbour, counted over each position as they change: each update costs
    vector work in the number of windows held, whatever the length of the
    stream so far."""

    def __init__(self, m: int, zone: int) -> None:
        self.m, self.zone = m, zone
        self.first = 0  # stream number of the first window held
        self.partners = np.empty(0, dtype=np.int64)  # stream numbers, -1 for none
        self.steps = np.zeros(1, dtype=np.int64)  # crossing counts, differenced

    def update(self, first: int, partners: IndexArray) -> None:
        """The left partners (positions among the windows held, -1 for none)
        of the windows held now, the first of which is window `first` of the
        stream (never before the first one held until now)."""
        now = np.where(partners >= 0, partners + first, -1)
        base, old_end, end = self.first, self.first + len(self.partners), first + len(now)
        steps = np.zeros(end - base + 1, dtype=np.int64)
        steps[: len(self.steps)] = self.steps
        # Windows held before and now whose partner stayed keep their arcs;
        # the other old arcs go and the other new ones come.
        kept_old = np.zeros(len(self.partners), dtype=bool)
        kept_new = np.zeros(len(now), dtype=bool)
        overlap = old_end - first
        if overlap > 0:
            kept_new[:overlap] = self.partners[first - base :] == now[:overlap]
            kept_old[first - base :] = kept_new[:overlap]
        leaving = ~kept_old & (self.partners >= 0)
        coming = ~kept_new & (now >= 0)
        self._arcs(steps, base, np.flatnonzero(leaving) + base, self.partners[leaving], -1)
        self._arcs(steps, base, np.flatnonzero(coming) + first, now[coming], +1)
        # Every arc left starts and ends at a window held, so nothing crosses
        # the positions before the first one.
        self.steps, self.first, self.partners = steps[first - base :], first, now

    @staticmethod
    def _arcs(
        steps: IndexArray, base: int, sources: IndexArray, targets: IndexArray, sign: int
    ) -> None:
        """An arc crosses the positions target + 1 ... source - 1."""
        np.add.at(steps, targets + 1 - base, sign)
        np.add.at(steps, sources - base, -sign)

    def curve(self, edge: int) -> FloatArray:
        """The corrected arc curve of the windows held, 1 within edge of
        either end."""
        l = len(self.partners)
        crossing = np.cumsum(self.steps)[:l].astype(np.float64)
        arcs = int(np.count_nonzero(self.partners >= 0))
        able = int(np.count_nonzero(np.arange(l) - self.zone > 0))
        expected = left_arc_expectation(l, self.zone) * (arcs / able if able else 0.0)
        curve = np.ones(l)
        judged = expected > 0
        curve[judged] = np.minimum(crossing[judged] / expected[judged], 1.0)
        curve[:edge] = 1.0
        curve[max(l - edge, 0) :] = 1.0
        return curve
