"""Which windows of a series the joins treat specially, and the exclusion zone."""

from __future__ import annotations

import math

import numpy as np

from .arrays import BoolArray, FloatArray


def exclusion_zone(m: int) -> int:
    """Windows of one series whose starts differ by at most this many samples
    are never matched with each other in a self-join."""
    return math.ceil(m / 4)


def _windows_with_any(flags: BoolArray, m: int) -> BoolArray:
    """For each window of m samples: does it contain a flagged sample?"""
    counts = np.concatenate(([0], np.cumsum(flags, dtype=np.int64)))
    return (counts[m:] - counts[:-m]) > 0


def nonfinite_windows(T: FloatArray, m: int) -> BoolArray:
    """Windows holding a NaN or an infinity: the joins give them +inf and
    never choose them as anyone's nearest neighbour."""
    return _windows_with_any(~np.isfinite(T), m)


def flat_windows(T: FloatArray, m: int) -> BoolArray:
    """Finite windows whose values are all equal: their z-normalized distance
    is undefined, so the z-normalized joins give them +inf."""
    if m == 1:
        return np.isfinite(T)
    # A window is flat when none of its m - 1 steps changes the value.
    changes = np.diff(T) != 0
    return ~_windows_with_any(changes, m - 1) & ~nonfinite_windows(T, m)


def partnered_windows(l: int, m: int) -> BoolArray:
    """Self-join windows that have at least one candidate outside their
    exclusion zone; the others get a fixed value that is no finding."""
    e = exclusion_zone(m)
    starts = np.arange(l)
    return (starts > e) | (starts < l - 1 - e)
