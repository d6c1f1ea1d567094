"""TEMPORARY stand-in for korvane.matrix_profile, until the native tile
kernel lands; deleted then. Distances come from `_korvane`; indices and
left/right profiles from z-normalized (or raw) windows compared block by
block with NumPy."""

from __future__ import annotations

import math

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from tqdm import tqdm

from . import engine
from .arrays import FloatArray
from .profile import MatrixProfile

ROWS_PER_BLOCK = 256


def standin_matrix_profile(T: FloatArray, m: int, *, normalize: bool = True,
                           other: FloatArray | None = None,
                           progress: bool = False) -> MatrixProfile:
    """TEMPORARY: the profile with indices, by brute force over blocks of rows."""
    B = T if other is None else other
    if other is None:
        distances = engine.selfjoin(T, m, normalize)
        candidates = np.isfinite(distances)  # the native code's verdict on each window
    else:
        distances = engine.abjoin(T, other, m, normalize)
        candidates = np.isfinite(engine.abjoin(other, T, m, normalize))

    def windows(S: FloatArray) -> FloatArray:
        finite = np.where(np.isfinite(S), S, 0.0)
        W = sliding_window_view(finite - (finite.mean() if finite.size else 0.0), m)
        if not normalize:
            return np.array(W)
        centred = W - W.mean(axis=1, keepdims=True)
        scale = np.sqrt((centred ** 2).sum(axis=1, keepdims=True))
        out: FloatArray = centred / np.where(scale > 0, scale, 1.0) * math.sqrt(m)
        return out

    A_windows, B_windows = windows(T), (windows(T) if other is None else windows(B))
    B_norms = (B_windows ** 2).sum(axis=1)
    l = len(A_windows)
    e = math.ceil(m / 4) if other is None else 0
    sides = [np.full(l, np.inf), np.full(l, -1, dtype=np.int64),
             np.full(l, np.inf), np.full(l, -1, dtype=np.int64)]
    columns = np.arange(len(B_windows))
    for r0 in tqdm(range(0, l, ROWS_PER_BLOCK), disable=not progress, unit="block"):
        rows = np.arange(r0, min(r0 + ROWS_PER_BLOCK, l))
        A = A_windows[rows]
        squared = (A ** 2).sum(axis=1)[:, None] - 2.0 * A @ B_windows.T + B_norms[None, :]
        squared[:, ~candidates] = np.inf
        masks = ((columns[None, :] < rows[:, None] - e, columns[None, :] > rows[:, None] + e)
                 if other is None else (np.ones(squared.shape, dtype=bool),))
        for side, allowed in enumerate(masks):
            masked = np.where(allowed, squared, np.inf)
            best = np.argmin(masked, axis=1)
            value = masked[np.arange(len(rows)), best]
            sides[2 * side][rows] = np.sqrt(np.maximum(value, 0.0))
            sides[2 * side + 1][rows] = np.where(np.isfinite(value), best, -1)
    left_d, left_i, right_d, right_i = sides
    if other is not None:
        indices = np.where(np.isfinite(distances), left_i, -1)
        return MatrixProfile(distances, indices, None, None, None, None, m, normalize, 0, False)
    indices = np.where(right_d < left_d, right_i, left_i)
    indices[~np.isfinite(distances) | ((left_i < 0) & (right_i < 0))] = -1
    return MatrixProfile(distances, indices, left_d, left_i, right_d, right_i, m, normalize, e,
                         True)
