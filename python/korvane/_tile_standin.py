"""STAND-IN, to be deleted: a pure-NumPy tile join with the signature of the
native tile entry point, and the finish of a profile from merged bests, used
until the native module provides both. Direct distances between windows,
two-pass statistics per window; slow, for small series only."""

from __future__ import annotations

import math

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from .arrays import BoolArray, FloatArray, IndexArray
from .profile import MatrixProfile

_ROW_BLOCK = 64


def centers(T: FloatArray, other: FloatArray | None, normalize: bool) -> tuple[float, float]:
    def finite_mean(*series: FloatArray) -> float:
        finite = np.concatenate([s[np.isfinite(s)] for s in series])
        return float(finite.mean()) if finite.size else 0.0

    if other is None:
        return finite_mean(T), finite_mean(T)
    if normalize:
        return finite_mean(T), finite_mean(other)
    common = finite_mean(T, other)
    return common, common


def _windows(values: FloatArray, m: int, center: float, normalize: bool,
             flat: float | BoolArray | None) -> tuple[FloatArray, BoolArray]:
    W = sliding_window_view(values - center, m)
    usable: BoolArray = np.asarray(np.isfinite(W).all(axis=1))
    W = np.where(usable[:, None], W, 0.0)
    mean = W.mean(axis=1, keepdims=True)
    std = np.sqrt(((W - mean) ** 2).mean(axis=1))
    if normalize:
        if flat is None:
            usable &= W.max(axis=1) != W.min(axis=1)
        elif isinstance(flat, float):
            usable &= std > flat
        else:
            usable &= ~np.asarray(flat, dtype=bool)
        with np.errstate(invalid="ignore", divide="ignore"):
            W = np.where(usable[:, None], (W - mean) / std[:, None], 0.0)
    return W, usable


def join_tile(rows: FloatArray, cols: FloatArray, m: int, normalize: bool, row_start: int,
              col_start: int, self_join: bool, row_center: float, col_center: float,
              row_flat: float | BoolArray | None = None, col_flat: float | BoolArray | None = None,
              ) -> tuple[FloatArray, IndexArray, FloatArray | None, IndexArray | None]:
    R, row_usable = _windows(rows, m, row_center, normalize, row_flat)
    C, col_usable = _windows(cols, m, col_center, normalize, col_flat)
    r_ids = row_start + np.arange(len(R))
    c_ids = col_start + np.arange(len(C))
    e = math.ceil(m / 4)
    D = np.empty((len(R), len(C)))
    for b in range(0, len(R), _ROW_BLOCK):
        block = R[b:b + _ROW_BLOCK]
        D[b:b + _ROW_BLOCK] = np.sqrt(((block[:, None, :] - C[None, :, :]) ** 2).sum(axis=2))
    allowed = row_usable[:, None] & col_usable[None, :]
    if self_join:
        allowed &= c_ids[None, :] >= r_ids[:, None] + e + 1
    D = np.where(allowed, D, np.inf)

    def bests(D: FloatArray, ids: IndexArray) -> tuple[FloatArray, IndexArray]:
        if D.shape[1] == 0:
            return np.full(len(D), np.inf), np.full(len(D), -1, dtype=np.int64)
        k = D.argmin(axis=1)
        d = D[np.arange(len(D)), k]
        return d, np.where(np.isfinite(d), ids[k], -1).astype(np.int64)

    row_d, row_i = bests(D, c_ids)
    if not self_join:
        return row_d, row_i, None, None
    col_d, col_i = bests(D.T, r_ids)
    return row_d, row_i, col_d, col_i


def finish(T: FloatArray, m: int, normalize: bool, right_or_row: tuple[FloatArray, IndexArray],
           left: tuple[FloatArray, IndexArray] | None) -> MatrixProfile:
    if left is None:
        return MatrixProfile(right_or_row[0].copy(), right_or_row[1].copy(), None, None, None, None, m, normalize, 0, False)
    right_d, right_i = right_or_row
    left_d, left_i = left
    e = math.ceil(m / 4)
    use_left = left_d < right_d
    distances: FloatArray = np.where(use_left, left_d, right_d)
    indices: IndexArray = np.where(use_left, left_i, right_i)
    l = len(distances)
    positions = np.arange(l)
    partnerless = (positions - e - 1 < 0) & (positions + e + 1 > l - 1)
    finite = np.isfinite(sliding_window_view(T, m)).all(axis=1)
    lonely = partnerless & finite
    distances[lonely] = math.sqrt(2 * m) if normalize else np.inf
    indices[lonely] = -1
    return MatrixProfile(distances, indices, left_d, left_i, right_d, right_i, m, normalize, e,
                         True)


def exclusion_zone(m: int) -> int:
    return math.ceil(m / 4)
