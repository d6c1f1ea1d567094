"""Time-series chains: runs of windows that each lead to the next one.

Window j follows window i when i's nearest neighbour to its right is j and
j's nearest neighbour to its left is i: the link is mutual, so each window
has at most one successor and at most one predecessor, and the links split
the windows into disjoint chains. A chain that drifts (each shape a little
different from the one before) shows a trend that a motif, which looks for
the closest pair, does not.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _arguments
from ._arrays import IndexArray
from ._result import MatrixProfile


def _successors(mp: MatrixProfile) -> IndexArray:
    """For each window the window that follows it in a chain, or -1."""
    left, right = mp.left_indices, mp.right_indices
    assert left is not None and right is not None
    successor = np.full(len(mp), -1, dtype=np.int64)
    linked = np.flatnonzero(right >= 0)
    mutual = linked[left[right[linked]] == linked]
    successor[mutual] = right[mutual]
    return successor


def _follow(successor: IndexArray, start: int) -> IndexArray:
    chain = [start]
    while successor[chain[-1]] >= 0:
        chain.append(int(successor[chain[-1]]))
    return np.array(chain, dtype=np.int64)


def chains(mp: MatrixProfile) -> list[IndexArray]:
    """Every maximal time-series chain of a self-join profile, longest first.

    mp: a self-join profile (its left and right nearest neighbours make the
        links).

    Returns a list of int64 arrays of window starts, one per chain, each in
    the order of the chain (increasing starts). Every window lies in exactly
    one chain; a window without links is a chain of one. The first chain is
    the unanchored chain: the longest one, the earliest starting among equally
    long ones; the others follow by decreasing length, then by start.
    """
    mp = _arguments.profile(mp, self_join=True, what="chains")
    successor = _successors(mp)
    has_predecessor = np.zeros(len(mp), dtype=bool)
    has_predecessor[successor[successor >= 0]] = True
    found = [_follow(successor, int(start)) for start in np.flatnonzero(~has_predecessor)]
    # Python's sort is stable: equally long chains keep the order of their starts.
    found.sort(key=len, reverse=True)
    return found


def anchored_chain(mp: MatrixProfile, i: Any) -> IndexArray:
    """The time-series chain that starts at window i: i, the window that
    follows i, the one that follows that, and so on.

    mp: a self-join profile.
    i: a window start, 0 <= i < len(mp).

    Returns an int64 array of window starts beginning with i (just [i] when
    no window follows i).
    """
    mp = _arguments.profile(mp, self_join=True, what="anchored_chain")
    start = _arguments.whole_number(i, "i", 0)
    if start >= len(mp):
        raise ValueError(f"i must be a window start below len(mp) = {len(mp)} (got {start})")
    return _follow(_successors(mp), start)
