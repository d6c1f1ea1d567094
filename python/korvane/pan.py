"""The matrix profile at many window lengths: `pan_profile` and the
`PanProfile` it returns."""

from __future__ import annotations

import warnings
from collections import deque
from collections.abc import Iterable
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments
from ._arrays import BoolArray, FloatArray, IndexArray
from ._local import PROGRESS_DELAY_SECONDS, local_profile
from ._result import MatrixProfile

if TYPE_CHECKING:
    from distributed import Client

# best_windows never reports two window lengths closer than this share of the
# longer one: neighbouring lengths see the same motif.
DISTINCT_WINDOW_SHARE = 0.1
# Below a motif's length its parts match about as well as the whole (their
# ratios lie close together and vary with the motif's local spread), so a
# ratio within this share of the lowest counts as as low, and the longest
# such length is taken.
EQUAL_SCORE_SHARE = 0.25


def gap_halving_order(count: int) -> list[int]:
    """The positions 0 .. count-1 in the order that halves the remaining
    gaps first: the middle, then the middles of the two halves, and so on,
    breadth first, so that every prefix samples the whole range evenly."""
    order: list[int] = []
    spans = deque([(0, count - 1)])
    while spans:
        low, high = spans.popleft()
        if low > high:
            continue
        middle = (low + high) // 2
        order.append(middle)
        spans.append((low, middle - 1))
        spans.append((middle + 1, high))
    return order


class PanProfile:
    """The matrix profile of one series at many window lengths; see
    `pan_profile`.

    windows: int64, the window lengths, increasing.
    computed: bool per window length, True where its row is exact.
    distances: float64 (len(windows), n - min(windows) + 1): row w holds
        `matrix_profile(T, windows[w]).distances`, +inf past its last window
        and throughout the rows not computed yet.
    indices: int64, the same shape: the nearest neighbours, -1 where the
        distance is +inf.
    """

    def __init__(
        self,
        series: FloatArray,
        windows: IndexArray,
        normalize: bool,
        client: Client | None,
        progress: bool,
    ) -> None:
        self._series = series
        self._normalize = normalize
        self._client = client
        self._progress = progress
        self.windows = windows
        self.computed: BoolArray = np.zeros(len(windows), dtype=np.bool_)
        shape = (len(windows), len(series) - int(windows[0]) + 1)
        self.distances: FloatArray = np.full(shape, np.inf)
        self.indices: IndexArray = np.full(shape, -1, dtype=np.int64)
        self._order = gap_halving_order(len(windows))

    @property
    def normalize(self) -> bool:
        return self._normalize

    def __len__(self) -> int:
        return len(self.windows)

    def _row(self, m: int) -> MatrixProfile:
        if self._client is not None:
            from .cluster.join import cluster_matrix_profile

            return cluster_matrix_profile(
                self._series,
                m,
                normalize=self._normalize,
                other=None,
                client=self._client,
                checkpoint=None,
                progress=False,
            )
        return local_profile(self._series, None, m, self._normalize, None, False)

    def refine(self, count: int | None = None) -> PanProfile:
        """Computes `count` more rows (all remaining ones by default), in the
        order that halves the gaps between computed window lengths first.
        Returns self.

        Ctrl-C stops it within about a second: the rows finished until then
        stay, a warning says how many, and a later `refine` carries on.
        """
        count = _arguments.whole_number_or_none(count, "count")
        if count is not None:
            count = _arguments.whole_number(count, "count", 0)
        pending = [w for w in self._order if not self.computed[w]]
        if count is not None:
            pending = pending[:count]
        bar = None
        if self._progress and pending:
            from tqdm import tqdm  # type: ignore[import-untyped]

            bar = tqdm(
                total=len(pending),
                unit="length",
                delay=PROGRESS_DELAY_SECONDS,
                desc="pan profile",
                leave=False,
            )
        try:
            for w in pending:
                m = int(self.windows[w])
                row = self._row(m)
                # Publish the row whole before marking it computed.
                self.distances[w, : len(row.distances)] = row.distances
                self.indices[w, : len(row.indices)] = row.indices
                self.computed[w] = True
                if bar is not None:
                    bar.update(1)
        except KeyboardInterrupt:
            warnings.warn(
                f"interrupted: {int(self.computed.sum())} of {len(self.windows)} "
                "window lengths computed; refine() computes the rest",
                UserWarning,
                stacklevel=2,
            )
        finally:
            if bar is not None:
                bar.close()
        return self

    def normalized(self) -> FloatArray:
        """The distances divided by sqrt(2 m) of their row and clipped to
        [0, 1] (z-normalized only): 0 for a perfect match, 1 for windows no
        more alike than unrelated ones, comparable across window lengths.
        Entries past a row's last window and rows not computed yet are NaN;
        a window without a usable neighbour is 1."""
        if not self._normalize:
            raise ValueError(
                "normalized() needs z-normalized distances (normalize=True): "
                "raw distances have no common scale across window lengths"
            )
        scale = np.sqrt(2.0 * self.windows)[:, None]
        scaled: FloatArray = np.clip(self.distances / scale, 0.0, 1.0)
        n = len(self._series)
        past_end = np.arange(self.distances.shape[1])[None, :] > (n - self.windows)[:, None]
        scaled[past_end | ~self.computed[:, None]] = np.nan
        return scaled

    def best_windows(self, k: int = 3) -> list[int]:
        """The k window lengths (at most) whose motif stands out most from the
        rest of their profile: the lowest ratio of a row's smallest distance
        to its median finite distance, among the computed rows, never two
        lengths within 10 % of the longer one. Best first."""
        k = _arguments.whole_number(k, "k", 1)
        scores = []
        for w in np.flatnonzero(self.computed):
            finite = self.distances[w][np.isfinite(self.distances[w])]
            if len(finite) == 0:
                continue
            median = float(np.median(finite))
            if median > 0:
                scores.append((float(finite.min()) / median, int(self.windows[w])))
        chosen: list[int] = []
        while len(chosen) < k:
            open_scores = [
                (score, m)
                for score, m in scores
                if all(abs(m - c) >= DISTINCT_WINDOW_SHARE * max(m, c) for c in chosen)
            ]
            if not open_scores:
                break
            lowest = min(score for score, _ in open_scores)
            chosen.append(
                max(m for score, m in open_scores if score <= lowest * (1 + EQUAL_SCORE_SHARE))
            )
        return chosen


def pan_profile(
    T: ArrayLike,
    windows: Iterable[int] = range(20, 401, 10),
    *,
    normalize: bool = True,
    max_windows: int | None = None,
    progress: bool = False,
    client: Client | None = None,
) -> PanProfile:
    """The matrix profile (self-join) of T at every window length in
    `windows`, for finding which length suits the series.

    T: anything numpy.asarray turns into a 1-D real array.
    windows: the window lengths, each 1 <= m <= len(T), none repeated (any
        order; the result holds them increasing).
    normalize: z-normalized Euclidean distances (True) or raw ones.
    max_windows: compute at most this many rows now (None: all); `refine`
        computes more later.
    progress: draw a progress bar (tqdm) over the window lengths on stderr
        for sweeps that take more than a couple of seconds.
    client: a dask.distributed Client: each row's tiles run on its workers.

    Every computed row equals `matrix_profile(T, m, normalize=normalize)` at
    its length: the same join. Rows are computed in the order that halves
    the remaining gaps first (the middle length, then the middles of the two
    halves, ...), so a sweep stopped early has sampled the whole range.
    Ctrl-C stops the sweep within about a second and returns what is
    computed, with a warning; `refine` carries on.

    Returns a PanProfile: `windows`, `computed`, `distances`, `indices`,
    `normalized()`, `refine(count)`, `best_windows(k)`.
    """
    series = _arguments.series(T, "T")
    lengths = _arguments.window_lengths(windows, len(series))
    normalize = _arguments.normalize(normalize)
    max_windows = _arguments.whole_number_or_none(max_windows, "max_windows")
    if max_windows is not None:
        max_windows = _arguments.whole_number(max_windows, "max_windows", 0)
    if client is not None:
        client = _arguments.client(client)
    if normalize and lengths[0] <= 2:
        warnings.warn(
            f"z-normalized windows of m = {lengths[0]} values carry no shape: every "
            "distance is 0 or 2*sqrt(2); use longer windows or normalize=False",
            UserWarning,
            stacklevel=2,
        )
    pan = PanProfile(series, lengths, bool(normalize), client, progress)
    return pan.refine(max_windows)
