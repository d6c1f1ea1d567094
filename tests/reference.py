"""Brute-force reference for the matrix profiles: every window is compared
with every candidate window by a direct distance computation, with per-window
two-pass statistics. Slow (O(l^2 m)), meant for small series only.

Rules the joins follow, which the reference spells out one by one:
- two windows of one series closer than the exclusion zone ceil(m/4) are never
  compared with each other;
- a window containing a non-finite value gets +inf and is nobody's neighbour;
- z-normalized only: a flat window (all values equal) gets +inf and is
  nobody's neighbour;
- a self-join window that has no partner outside the exclusion zone at all
  gets sqrt(2m) (z-normalized) or +inf (raw), unless a rule above gives +inf;
- a window whose every candidate was excluded gets +inf.

`matrix_profile` also gives the nearest neighbour of every window (-1 where
there is none) and, for a self-join, the left and right profiles: the best
partner among the windows before the exclusion zone, and among those after it.
"""

import math

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def exclusion_zone(m):
    return math.ceil(m / 4)


def window_mean_std(T, m):
    """Two-pass mean and population standard deviation of every window."""
    W = sliding_window_view(np.asarray(T, dtype=np.float64), m)
    with np.errstate(invalid="ignore"):
        mean = W.mean(axis=1)
        std = np.sqrt(((W - mean[:, None]) ** 2).mean(axis=1))
    return mean, std


def _windows(T, m):
    W = sliding_window_view(np.asarray(T, dtype=np.float64), m)
    nonfinite = ~np.isfinite(W).all(axis=1)
    with np.errstate(invalid="ignore"):
        flat = (W.max(axis=1) == W.min(axis=1)) & ~nonfinite
    return W, nonfinite, flat


def _normalized(W, usable):
    Z = np.zeros_like(W)
    V = W[usable]
    mean = V.mean(axis=1, keepdims=True)
    centred = V - mean
    std = np.sqrt((centred**2).mean(axis=1, keepdims=True))
    Z[usable] = centred / std
    return Z


def _nearest(QW, quse, CW, cuse, allowed):
    """Distance from each query window to its nearest usable candidate window,
    where allowed(i) gives the boolean mask of candidates for query i."""
    out = np.full(len(QW), np.inf)
    for i in np.flatnonzero(quse):
        mask = allowed(i) & cuse
        if mask.any():
            d = np.sqrt(((CW[mask] - QW[i]) ** 2).sum(axis=1))
            out[i] = d.min()
    return out


def selfjoin(T, m, normalize=True):
    W, nonfinite, flat = _windows(T, m)
    l = len(W)
    e = exclusion_zone(m)
    excluded = nonfinite | (flat if normalize else False)
    usable = ~excluded
    data = _normalized(W, usable) if normalize else np.where(usable[:, None], W, 0.0)
    idx = np.arange(l)
    out = _nearest(data, usable, data, usable, lambda i: np.abs(idx - i) > e)
    partnerless = np.array([not (np.abs(idx - i) > e).any() for i in idx], dtype=bool)
    lonely = partnerless & ~nonfinite
    out[lonely] = math.sqrt(2 * m) if normalize else np.inf
    return out


def abjoin(T1, T2, m, normalize=True):
    A, a_nonfinite, a_flat = _windows(T1, m)
    B, b_nonfinite, b_flat = _windows(T2, m)
    a_use = ~(a_nonfinite | (a_flat if normalize else False))
    b_use = ~(b_nonfinite | (b_flat if normalize else False))
    if normalize:
        A, B = _normalized(A, a_use), _normalized(B, b_use)
    everything = np.ones(len(B), dtype=bool)
    return _nearest(A, a_use, B, b_use, lambda i: everything)


def _nearest_with_index(QW, quse, CW, cuse, allowed):
    """Like _nearest, with the index of the nearest candidate (-1 if none)."""
    dist = np.full(len(QW), np.inf)
    index = np.full(len(QW), -1, dtype=np.int64)
    for i in np.flatnonzero(quse):
        candidates = np.flatnonzero(allowed(i) & cuse)
        if candidates.size:
            d = np.sqrt(((CW[candidates] - QW[i]) ** 2).sum(axis=1))
            best = int(np.argmin(d))
            dist[i], index[i] = d[best], candidates[best]
    return dist, index


def _usable_windows(T, m, normalize):
    W, nonfinite, flat = _windows(T, m)
    usable = ~(nonfinite | (flat if normalize else False))
    data = _normalized(W, usable) if normalize else np.where(usable[:, None], W, 0.0)
    return data, usable, nonfinite


def matrix_profile(T, m, normalize=True, other=None):
    """The fields of a matrix profile with nearest-neighbour indices, as a
    dict: distances, indices, left_/right_distances and _indices (None in an
    AB-join), m, normalize, exclusion_zone, self_join."""
    A, a_use, a_nonfinite = _usable_windows(T, m, normalize)
    fields = {"m": m, "normalize": normalize, "self_join": other is None}
    if other is not None:
        B, b_use, _ = _usable_windows(other, m, normalize)
        everything = np.ones(len(B), dtype=bool)
        distances, indices = _nearest_with_index(A, a_use, B, b_use, lambda i: everything)
        return {
            **fields,
            "distances": distances,
            "indices": indices,
            "left_distances": None,
            "left_indices": None,
            "right_distances": None,
            "right_indices": None,
            "exclusion_zone": 0,
        }

    e = exclusion_zone(m)
    idx = np.arange(len(A))
    left_d, left_i = _nearest_with_index(A, a_use, A, a_use, lambda i: idx < i - e)
    right_d, right_i = _nearest_with_index(A, a_use, A, a_use, lambda i: idx > i + e)
    from_right = right_d < left_d
    distances = np.where(from_right, right_d, left_d)
    indices = np.where(from_right, right_i, left_i)
    partnerless = (idx - e <= 0) & (idx + e >= len(A) - 1)
    if normalize:
        distances[partnerless & ~a_nonfinite] = math.sqrt(2 * m)
    return {
        **fields,
        "distances": distances,
        "indices": indices,
        "left_distances": left_d,
        "left_indices": left_i,
        "right_distances": right_d,
        "right_indices": right_i,
        "exclusion_zone": e,
    }


def left_right_profiles(T, m, normalize=True):
    """Self-join left and right profiles: each window's nearest usable window
    among those starting before i - e, and among those starting after i + e
    (+inf where there is none)."""
    fields = matrix_profile(T, m, normalize)
    return fields["left_distances"], fields["right_distances"]


def pair_distance(A, i, B, j, m, normalize=True):
    """The distance between window i of A and window j of B, computed directly
    in long double from two-pass centred values."""
    x = np.asarray(A[i : i + m], dtype=np.longdouble)
    y = np.asarray(B[j : j + m], dtype=np.longdouble)
    if normalize:
        x = (x - x.mean()) / np.sqrt(((x - x.mean()) ** 2).mean())
        y = (y - y.mean()) / np.sqrt(((y - y.mean()) ** 2).mean())
    return float(np.sqrt(((x - y) ** 2).sum()))


# Left and right profiles and single pair distances, for the anytime and
# streaming profiles.


def selfjoin_sides(T, m, normalize=True):
    """The left and right profiles of a self-join: each window's distance to
    its nearest usable partner among the windows that start before i - e, and
    among those that start after i + e; +inf where there is none and for the
    windows that are excluded themselves (e = ceil(m/4))."""
    W, nonfinite, flat = _windows(T, m)
    usable = ~(nonfinite | (flat if normalize else False))
    data = _normalized(W, usable) if normalize else np.where(usable[:, None], W, 0.0)
    idx = np.arange(len(W))
    e = exclusion_zone(m)
    left = _nearest(data, usable, data, usable, lambda i: idx < i - e)
    right = _nearest(data, usable, data, usable, lambda i: idx > i + e)
    return left, right


def pair_distances(T, m, rows, columns, normalize=True, other=None):
    """The distances of windows rows[k] of T to windows columns[k] of `other`
    (of T when None), computed directly with two-pass statistics in long
    double; NaN where either window cannot take part."""

    def windows(series, starts):
        W = sliding_window_view(np.asarray(series, dtype=np.longdouble), m)[np.asarray(starts)]
        with np.errstate(invalid="ignore", divide="ignore"):
            if normalize:
                W = (W - W.mean(axis=1, keepdims=True)) / W.std(axis=1, keepdims=True)
        return np.where(np.isfinite(W).all(axis=1, keepdims=True), W, np.nan)

    A = windows(T, rows)
    B = windows(T if other is None else other, columns)
    return np.sqrt(((A - B) ** 2).sum(axis=1)).astype(np.float64)


def _unit_windows(T, m):
    """Every usable window centred on its own mean and scaled to unit length,
    in long double (two passes: the mean, then the deviations); zero rows for
    the excluded windows. sqrt(m) times the distance of two such rows is the
    z-normalized distance of their windows."""
    W, nonfinite, flat = _windows(T, m)
    usable = ~(nonfinite | flat)
    X = W[usable].astype(np.longdouble)
    X = X - X.mean(axis=1, keepdims=True)
    U = np.zeros(W.shape, dtype=np.longdouble)
    U[usable] = X / np.sqrt((X * X).sum(axis=1, keepdims=True))
    return U, usable, nonfinite


def _nearest_exact(QU, quse, CU, cuse, m, allowed):
    out = np.full(len(QU), np.inf)
    for i in np.flatnonzero(quse):
        mask = allowed(i) & cuse
        if mask.any():
            D = CU[mask] - QU[i]
            out[i] = float(np.sqrt(m * (D * D).sum(axis=1).min()))
    return out


def exact_selfjoin(T, m):
    """The z-normalized self-join profile with every pair computed in long
    double from each window's own two-pass centred values: the Pearson
    correlation sum (x - mx)(y - my) / (m sx sy) of any two windows, however
    flat, as long as neither is exactly flat."""
    U, usable, nonfinite = _unit_windows(T, m)
    l = len(U)
    e = exclusion_zone(m)
    idx = np.arange(l)
    out = _nearest_exact(U, usable, U, usable, m, lambda i: np.abs(idx - i) > e)
    partnerless = np.array([not (np.abs(idx - i) > e).any() for i in idx], dtype=bool)
    out[partnerless & ~nonfinite] = math.sqrt(2 * m)
    return out


def exact_left_right(T, m):
    """The left and right profiles of exact_selfjoin: each window's nearest
    usable window among those starting before i - e, and after i + e."""
    U, usable, _ = _unit_windows(T, m)
    e = exclusion_zone(m)
    idx = np.arange(len(U))
    left = _nearest_exact(U, usable, U, usable, m, lambda i: idx < i - e)
    right = _nearest_exact(U, usable, U, usable, m, lambda i: idx > i + e)
    return left, right


def exact_abjoin(T1, T2, m):
    """The z-normalized AB-join profile of T1 against T2, pairs as in
    exact_selfjoin."""
    A, a_use, _ = _unit_windows(T1, m)
    B, b_use, _ = _unit_windows(T2, m)
    everything = np.ones(len(B), dtype=bool)
    return _nearest_exact(A, a_use, B, b_use, m, lambda i: everything)


def multi_profile(T, m, normalize=True, include=None, discords=False):
    """The multi-dimensional self-join profile of the channels (rows) of T:
    every channel's distances of every pair, a window unusable in a channel
    +inf there; per pair the channels sorted (the included ones first, each
    group ascending, or descending for discords) and the first k averaged;
    per window the least such mean over the windows outside its exclusion
    zone. Returns (P, I, V): P and I of shape (d, l), and V of shape (d, l, l),
    the mean of every pair (+inf inside the exclusion zone)."""
    T = np.atleast_2d(np.asarray(T, dtype=np.float64))
    d = T.shape[0]
    l = T.shape[1] - m + 1
    e = exclusion_zone(m)
    D = np.empty((d, l, l))
    for t in range(d):
        X, usable, _ = _usable_windows(T[t], m, normalize)
        D[t] = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2))
        D[t][~usable, :] = np.inf
        D[t][:, ~usable] = np.inf
    included = list(include or [])
    rest = [t for t in range(d) if t not in included]
    groups = [np.sort(D[g], axis=0) for g in (included, rest) if g]
    if discords:
        groups = [g[::-1] for g in groups]
    S = np.concatenate(groups, axis=0)
    with np.errstate(invalid="ignore"):
        V = np.cumsum(S, axis=0) / np.arange(1, d + 1)[:, None, None]
    idx = np.arange(l)
    V[:, np.abs(idx[:, None] - idx[None, :]) <= e] = np.inf
    I = np.argmin(V, axis=2)
    P = np.take_along_axis(V, I[:, :, None], axis=2)[:, :, 0]
    I = np.where(np.isfinite(P), I, -1)
    return P, I, V


def blockwise_selfjoin(T, m, normalize=True, rows_per_block=512):
    """The self-join profile and its left and right profiles of a long series
    without missing or flat windows, from direct products of its windows a
    block of rows at a time (float64, windows centred by two passes first):
    for series too long for the pair-by-pair reference."""
    W = sliding_window_view(np.asarray(T, dtype=np.float64), m)
    W = W - (W.mean(axis=1, keepdims=True) if normalize else np.mean(T))
    if normalize:
        W = W / np.sqrt((W * W).sum(axis=1, keepdims=True) / m)
    squares = (W * W).sum(axis=1)
    l, e = len(W), exclusion_zone(m)
    left, right = np.full(l, np.inf), np.full(l, np.inf)
    for r0 in range(0, l, rows_per_block):
        r1 = min(l, r0 + rows_per_block)
        # squared distance (i, j) = squares[i] + G[i, j], for the block's rows i
        G = W[r0:r1] @ W.T
        G *= -2.0
        G += squares
        # Columns before lo are left of every row of the block, from hi on
        # right of every one; those between are sorted out row by row.
        lo, hi = max(0, r0 - e), min(l, r1 + e + 1)
        block_left = G[:, :lo].min(axis=1) if lo > 0 else np.full(r1 - r0, np.inf)
        block_right = G[:, hi:].min(axis=1) if hi < l else np.full(r1 - r0, np.inf)
        for k, i in enumerate(range(r0, r1)):
            near = G[k, lo:hi]
            before, after = near[: max(0, i - e - lo)], near[i + e + 1 - lo :]
            if before.size:
                block_left[k] = min(block_left[k], before.min())
            if after.size:
                block_right[k] = min(block_right[k], after.min())
        left[r0:r1] = np.sqrt(np.maximum(block_left + squares[r0:r1], 0.0))
        right[r0:r1] = np.sqrt(np.maximum(block_right + squares[r0:r1], 0.0))
    return {"distances": np.minimum(left, right), "left": left, "right": right}
