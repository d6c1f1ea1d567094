"""MatrixProfile objects built from the brute-force reference, and direct
distances between windows, for testing what the package does with a profile."""

from __future__ import annotations

import numpy as np

import korvane
import reference


def reference_profile(T, m, normalize=True, other=None) -> korvane.MatrixProfile:
    return korvane.MatrixProfile(**reference.matrix_profile(T, m, normalize, other))


def direct_distances(Q, T, normalize=True):
    """Distance from Q to every window of T, computed directly; +inf where a
    window (or Q) holds a non-finite value or, z-normalized, is flat."""
    W = np.lib.stride_tricks.sliding_window_view(np.asarray(T, dtype=np.float64), len(Q))
    Q = np.asarray(Q, dtype=np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        if normalize:
            Q = (Q - Q.mean()) / Q.std()
            W = (W - W.mean(1, keepdims=True)) / W.std(1, keepdims=True)
        d = np.sqrt(((W - Q) ** 2).sum(1))
    return np.where(np.isfinite(d), d, np.inf)


def apart(starts, m) -> bool:
    """No two of the window starts lie within m of each other."""
    starts = sorted(starts)
    return all(b - a >= m for a, b in zip(starts, starts[1:]))
