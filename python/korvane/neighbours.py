"""Nearest neighbour of one window, for naming the partner of a motif.

A profile holds distances only. The partner of a chosen window is found
again by one sliding dot product of that window with the candidate series
(O(n log n) per window), with the rules of the joins: windows holding
non-finite values, and flat windows when z-normalized, are never candidates,
and a self-join skips the window's own exclusion zone.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from . import engine
from .arrays import BoolArray, FloatArray
from .windows import exclusion_zone, flat_windows, nonfinite_windows


@dataclass(frozen=True)
class _Prepared:
    """A working copy of a series: shifted by a common offset (distances do
    not change, and sums of products stay small for series far from 0), with
    non-finite values set to 0 and the windows that cannot take part marked."""

    values: FloatArray
    mean: FloatArray
    std: FloatArray
    usable: BoolArray


def _prepare(T: FloatArray, m: int, offset: float, normalize: bool) -> _Prepared:
    finite = np.isfinite(T)
    values = np.where(finite, T - offset, 0.0)
    mean, std = engine.compute_mean_std(values, m)
    usable = ~nonfinite_windows(T, m)
    if normalize:
        usable &= ~flat_windows(T, m)
    return _Prepared(values, mean, std, usable)


def _finite_mean(*series: FloatArray) -> float:
    finite = np.concatenate([s[np.isfinite(s)] for s in series])
    return float(finite.mean()) if finite.size else 0.0


class NeighbourFinder:
    """Finds the nearest candidate window of `candidates` (or of the query
    series itself for a self-join, when `candidates` is None)."""

    def __init__(self, T: FloatArray, m: int, normalize: bool,
                 candidates: FloatArray | None = None) -> None:
        self._m = m
        self._normalize = normalize
        self._self_join = candidates is None
        offset = _finite_mean(T) if candidates is None else _finite_mean(T, candidates)
        self._query = _prepare(T, m, offset, normalize)
        self._cands = (self._query if candidates is None
                       else _prepare(candidates, m, offset, normalize))

    def nearest(self, i: int) -> tuple[int, float] | None:
        """(index, distance) of window i's nearest candidate, or None when it
        has no candidate at all."""
        q, c, m = self._query, self._cands, self._m
        if not q.usable[i]:
            return None
        qt = engine.sliding_dot_product(c.values, q.values[i:i + m])
        with np.errstate(divide="ignore", invalid="ignore"):
            squared = self._squared_distances(i, qt)
        squared = np.where(c.usable & ~np.isnan(squared), squared, np.inf)
        if self._self_join:
            e = exclusion_zone(m)
            squared[max(0, i - e):i + e + 1] = np.inf
        j = int(np.argmin(squared))
        if not math.isfinite(squared[j]):
            return None
        # Rounding can push the square of an exact match slightly below 0.
        return j, math.sqrt(max(float(squared[j]), 0.0))

    def _squared_distances(self, i: int, qt: FloatArray) -> FloatArray:
        q, c, m = self._query, self._cands, self._m
        q_mean, q_std = float(q.mean[i]), float(q.std[i])
        if self._normalize:
            corr = (qt - m * q_mean * c.mean) / (m * q_std * c.std)
            return 2.0 * m * (1.0 - corr)
        q_norm = m * (q_std ** 2 + q_mean ** 2)
        c_norm = m * (c.std ** 2 + c.mean ** 2)
        return q_norm - 2.0 * qt + c_norm
