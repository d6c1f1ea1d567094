"""Multi-dimensional matrix profiles: motifs that live in some channels of a
series of several.

For windows i and j of a series of d channels, each channel t has its own
distance D_t(i, j). Sorted, D_(1) <= ... <= D_(d), they give the
k-dimensional profile

    P_k(i) = min over j outside i's exclusion zone of (D_(1) + ... + D_(k)) / k,

the best match of window i on its k best-matching channels, for every
k = 1 ... d in one pass of the native kernel. A motif that lives in two of six
channels shows in P_2 while the other four channels would drown it in a sum
over all six. `multi_motifs` picks each motif's number of channels by minimum
description length: the channels whose windows, discretized, compress each
other best.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from statistics import NormalDist
from typing import Any

import numpy as np

from . import _arguments, _native
from ._arrays import FloatArray, IndexArray
from ._local import _run_with_progress
from ._result import exclusion_zone
from .findings import RADIUS_PER_PAIR_DISTANCE, RADIUS_ROUNDING_ALLOWANCE
from .search import distance_profile, spread_out

# Bits per discretized value in the description lengths: 2^8 bins of equal
# probability under a standard normal distribution, for z-normalized windows.
DESCRIPTION_BITS = 8
_BIN_EDGES = np.array(
    [NormalDist().inv_cdf(b / 2**DESCRIPTION_BITS) for b in range(1, 2**DESCRIPTION_BITS)]
)


@dataclass(frozen=True)
class MultiProfile:
    """The multi-dimensional self-join profile of a series of d channels.

    distances: float64 (d, l): row k - 1 is P_k, the mean of the k smallest
        channel distances of each window's best match (+inf where no window
        has k usable channels to compare with).
    indices: int64 (d, l): the window of that match, -1 where there is none.
    m, normalize, exclusion_zone: as for `matrix_profile`.
    include: the channels always among the k (listed first), or ().
    discords: whether channels were taken from the largest distance down.
    """

    distances: FloatArray
    indices: IndexArray
    m: int
    normalize: bool
    exclusion_zone: int
    include: tuple[int, ...]
    discords: bool

    def __len__(self) -> int:
        return int(self.distances.shape[1])


@dataclass(frozen=True)
class MultiMotif:
    """One multi-dimensional pattern and where it occurs.

    windows: the starts of its occurrences: the pair from the profile, then
        every further occurrence, closest first.
    distances: each occurrence's mean distance to the first window over the
        motif's channels (0 for the first window itself).
    dimensions: the channels the pattern lives in, best-matching first.
    """

    windows: tuple[int, ...]
    distances: tuple[float, ...]
    dimensions: tuple[int, ...]

    def __str__(self) -> str:
        occurrences = ", ".join(
            f"{w} ({d:.4f})" for w, d in zip(self.windows[1:], self.distances[1:])
        )
        channels = ", ".join(str(c) for c in self.dimensions)
        return f"motif at window {self.windows[0]} in channels {channels}; also at {occurrences}"


def multi_profile(
    T: Any,
    m: int,
    normalize: bool = True,
    include: Any = None,
    discords: bool = False,
    client: Any = None,
    progress: bool = False,
) -> MultiProfile:
    """The multi-dimensional self-join profile of the channels of T.

    Parameters
    ----------
    T : array_like, shape (d, n)
        One row per channel, 1 <= d <= 64 (a list of equally long arrays too).
    m : int
        The window length, 1 <= m <= n.
    normalize : bool
        z-normalized Euclidean distances per channel (True) or raw ones.
    include : sequence of int, optional
        Channels that are always among the k of P_k: for k >= len(include)
        they come first (in the order of their distances), then the best of
        the rest.
    discords : bool
        Take the channels from the largest distance down, so that P_k ranks
        discords.
    client : dask.distributed.Client, optional
        Run the join as parts on the workers of the client's cluster, with
        retries of parts lost with a worker; gives the same profile (ties
        may pick another partner). Needs the `distributed` extra.
    progress : bool
        Draw a progress bar (tqdm) on stderr for joins that take more than a
        couple of seconds.

    Returns
    -------
    MultiProfile
        `distances` and `indices` of shape (d, n - m + 1); row k - 1 is P_k.

    Notes
    -----
    Each channel follows the rules of the one-dimensional profile: a window
    with a missing value, or a flat one when z-normalized, contributes +inf
    to every pair it is in, in that channel only.
    """
    series = _arguments.channels(T)
    m = _arguments.window(m, {"T": series.shape[1]})
    normalize = _arguments.flag(normalize, "normalize")
    discords = _arguments.flag(discords, "discords")
    channels = _arguments.channel_numbers(include)
    if client is not None:
        from .cluster.multi import cluster_multi_profile

        distances, indices = cluster_multi_profile(
            series, m, normalize, channels, discords, _arguments.client(client), progress
        )
    else:
        distances, indices = _run_with_progress(
            lambda bar: _native.multi_self_join(series, m, normalize, channels, discords, bar),
            progress,
        )
    return MultiProfile(
        distances, indices, m, normalize, exclusion_zone(m), tuple(channels or ()), discords
    )


def _pair_order(
    T: FloatArray, m: int, i: Any, j: Any, normalize: bool, include: Any, discords: bool
) -> tuple[FloatArray, IndexArray]:
    i = _arguments.whole_number(i, "i", 0)
    j = _arguments.whole_number(j, "j", 0)
    distances, channels = _native.multi_pair_order(
        T, m, i, j, normalize, _arguments.channel_numbers(include), discords
    )
    return distances, channels


def subspace(
    T: Any,
    m: int,
    i: int,
    j: int,
    k: int,
    include: Any = None,
    discords: bool = False,
    normalize: bool = True,
) -> list[int]:
    """The channels of the k-dimensional match of windows i and j.

    Parameters
    ----------
    T : array_like, shape (d, n)
        The channels.
    m : int
        The window length.
    i, j : int
        The two windows.
    k : int
        How many channels, 1 <= k <= d.
    include, discords, normalize
        As for `multi_profile`.

    Returns
    -------
    list of int
        The k channels whose distances P_k of the pair sums: `include` first,
        each group by distance (largest first with `discords`).
    """
    series = _arguments.channels(T)
    m = _arguments.window(m, {"T": series.shape[1]})
    count = _arguments.whole_number(k, "k", 1)
    if count > series.shape[0]:
        raise ValueError(
            f"k must be at most the number of channels {series.shape[0]} (got {count})"
        )
    _, channels = _pair_order(
        series,
        m,
        i,
        j,
        _arguments.flag(normalize, "normalize"),
        include,
        _arguments.flag(discords, "discords"),
    )
    return [int(c) for c in channels[:count]]


def _discretized(window: FloatArray) -> IndexArray:
    """A window z-normalized and cut into 2^DESCRIPTION_BITS bins of equal
    probability under a standard normal distribution; a window with a missing
    value or no spread reads as all zeros."""
    finite = np.isfinite(window).all()
    std = float(window.std()) if finite else 0.0
    z = (window - window.mean()) / std if finite and std > 0 else np.zeros_like(window)
    return np.searchsorted(_BIN_EDGES, z, side="left")


def _bit_sizes(T: FloatArray, m: int, i: int, j: int, channels: IndexArray) -> FloatArray:
    """The description length of window j given window i on the first k of
    `channels`, for every k: the other channels are stored as they are, the k
    as differences from window i, in an alphabet of the distinct differences."""
    d = T.shape[0]
    windows = np.array([_discretized(T[c, i : i + m]) for c in range(d)])
    neighbours = np.array([_discretized(T[c, j : j + m]) for c in range(d)])
    out = np.empty(d)
    for k in range(1, d + 1):
        chosen = channels[:k]
        values = np.unique(windows[chosen] - neighbours[chosen]).size
        out[k - 1] = (
            DESCRIPTION_BITS * (2 * d * m - k * m)
            + k * m * math.log2(values)
            + values * DESCRIPTION_BITS
        )
    return out


def mdl(
    T: Any,
    m: int,
    i: int,
    j: int,
    include: Any = None,
    discords: bool = False,
    normalize: bool = True,
) -> FloatArray:
    """The description length, in bits, of the pair of windows i and j for
    every number of channels k = 1 ... d (minimum description length).

    Parameters
    ----------
    T : array_like, shape (d, n)
        The channels.
    m : int
        The window length.
    i, j : int
        The two windows.
    include, discords, normalize
        As for `multi_profile`.

    Returns
    -------
    numpy.ndarray
        float64 (d,): entry k - 1 for the k channels of `subspace`. Each
        channel's windows are z-normalized and discretized to 8 bits; the k
        channels of window j are stored as differences from window i, the
        others as they are. The k with the least bits is the number of
        channels the pattern lives in.
    """
    series = _arguments.channels(T)
    m = _arguments.window(m, {"T": series.shape[1]})
    i = _arguments.whole_number(i, "i", 0)
    j = _arguments.whole_number(j, "j", 0)
    _, channels = _pair_order(
        series,
        m,
        i,
        j,
        _arguments.flag(normalize, "normalize"),
        include,
        _arguments.flag(discords, "discords"),
    )
    return _bit_sizes(series, m, i, j, channels)


def multi_motifs(
    mp: MultiProfile, T: Any, k: int = 3, max_matches: int = 10, radius: float | None = None
) -> list[MultiMotif]:
    """The k best multi-dimensional motifs of a multi-dimensional profile.

    Parameters
    ----------
    mp : MultiProfile
        The profile of T.
    T : array_like, shape (d, n)
        The channels themselves.
    k : int
        The most motifs to report.
    max_matches : int
        The most occurrences of one motif, the pair included (>= 2).
    radius : float, optional
        A further occurrence is a window within this mean distance of the
        motif's first window on the motif's channels; by default twice the
        pair's distance (plus a millionth of the profile's median distance,
        for exact repeats).

    Returns
    -------
    list of MultiMotif
        Best first.

    Notes
    -----
    Each round takes, for every number of channels k, the best pair of P_k
    whose windows are both free, and keeps the one whose description length
    (`mdl`) on its k channels is least. Findings never overlap: no window of
    one starts within m of a window of another, and no two occurrences of one
    motif overlap.
    """
    if not isinstance(mp, MultiProfile):
        raise TypeError(f"mp must be a korvane.MultiProfile, not {type(mp).__name__}")
    series = _arguments.channels(T)
    d, n = series.shape
    if mp.distances.shape != (d, n - mp.m + 1):
        raise ValueError(
            f"T has {d} channels of {n} values, but mp is the profile of "
            f"{mp.distances.shape[0]} channels of "
            f"{mp.distances.shape[1] + mp.m - 1} values"
        )
    count = _arguments.whole_number(k, "k", 0)
    most = _arguments.whole_number(max_matches, "max_matches", 2)
    reach = _arguments.distance_or_none(radius, "radius")
    m, P, I = mp.m, mp.distances, mp.indices
    include = list(mp.include)

    usable = np.isfinite(P) & (I >= 0)
    blocked = np.zeros(P.shape[1], dtype=bool)
    found: list[MultiMotif] = []
    while len(found) < count:
        partner_free = np.zeros_like(usable)
        partner_free[usable] = ~blocked[I[usable]]
        free = (
            usable
            & ~blocked[None, :]
            & partner_free
            & (np.abs(np.arange(P.shape[1])[None, :] - I) >= m)
        )
        rows = [k_ for k_ in range(d) if free[k_].any()]
        if not rows:
            break
        best_size, choice = math.inf, None
        for row in rows:
            candidates = np.flatnonzero(free[row])
            first = int(candidates[np.argmin(P[row, candidates])])
            partner = int(I[row, first])
            _, channels = _pair_order(series, m, first, partner, mp.normalize, include, mp.discords)
            size = _bit_sizes(series, m, first, partner, channels)[row]
            if size < best_size:
                best_size, choice = size, (row, first, partner, channels[: row + 1])
        assert choice is not None
        row, first, partner, channels = choice
        pair = float(P[row, first])
        for w in (first, partner):
            blocked[max(0, w - m + 1) : w + m] = True
        allowance = RADIUS_ROUNDING_ALLOWANCE * float(np.median(P[row][usable[row]]))
        within = reach if reach is not None else RADIUS_PER_PAIR_DISTANCE * pair + allowance
        D = np.mean(
            [
                distance_profile(series[c, first : first + m], series[c], mp.normalize)
                for c in channels
            ],
            axis=0,
        )
        close = np.flatnonzero(np.isfinite(D) & (D <= within) & ~blocked)
        close = close[np.argsort(D[close], kind="stable")]
        further = spread_out(close, m, most - 2, len(D))
        for w in further:
            blocked[max(0, w - m + 1) : w + m] = True
        found.append(
            MultiMotif(
                (first, partner, *further),
                (0.0, pair, *(float(D[w]) for w in further)),
                tuple(int(c) for c in channels),
            )
        )
    return found
