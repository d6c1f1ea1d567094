"""The matrix profile of a series that grows: `StreamingProfile`."""

from __future__ import annotations

import threading

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments, _native
from ._arrays import FloatArray
from ._result import MatrixProfile, profile_from_native


class StreamingProfile:
    """The self-join matrix profile of a series that grows one value (or one
    block of values) at a time.

    T_initial: the first values, at least m of them.
    m, normalize: as for `matrix_profile`.
    max_length: None to keep every value, or the number of most recent values
        to keep (at least m): older ones leave, and the profile is that of the
        last max_length values, positions counted from the oldest one kept.

    `append(values)` adds one value or an array of them; missing values
    (NaN, inf) follow the rules of `matrix_profile`. `profile` is the
    MatrixProfile of the values held, equal to `matrix_profile` of them up to
    rounding; `left_distances` its left profile: each window against the
    windows before it only, which flags a new anomaly as soon as its window
    is complete.

    Each appended value costs O(l) vector work for the l windows held: its
    window is compared with every earlier one along the diagonals of the one
    before. Without max_length, the comparisons of up to 64 values wait until
    the profile is read and then run together, which uses every value brought
    into the cache for all of them; with max_length, each value is compared at
    once, and its pair values are read once more to keep, for every window,
    the partners to its left that could become its nearest once older windows
    leave.
    """

    def __init__(
        self, T_initial: ArrayLike, m: int, normalize: bool = True, max_length: int | None = None
    ) -> None:
        series = _arguments.series(T_initial, "T_initial")
        self.m = _arguments.window(m, {"T_initial": len(series)})
        self.normalize = _arguments.normalize(normalize)
        self.max_length = _arguments.whole_number_or_none(max_length, "max_length")
        self._join = _native.StreamingJoin(series, self.m, self.normalize, self.max_length)
        # A profile read while another thread changes the join must not stay
        # cached once the change is done: each change counts up the version
        # after its native call, and a profile is cached only if no change
        # ended while it was being read.
        self._lock = threading.Lock()
        self._version = 0
        self._profile: MatrixProfile | None = None

    def __len__(self) -> int:
        """The number of values held."""
        return int(self._join.length)

    def append(self, values: ArrayLike | float) -> None:
        """Adds one value or a 1-D array of values at the end of the series."""
        try:
            if type(values) is float:
                self._join.append_value(values)
            else:
                array = np.asarray(values)
                self._join.append(
                    _arguments.series(array.reshape(1) if array.ndim == 0 else array, "values")
                )
        finally:
            with self._lock:
                self._version += 1
                self._profile = None

    @property
    def profile(self) -> MatrixProfile:
        """The MatrixProfile of the values held."""
        with self._lock:
            if self._profile is not None:
                return self._profile
            version = self._version
        profile = profile_from_native(self._join.profile(), self.m, self.normalize, True)
        with self._lock:
            if self._version == version:
                self._profile = profile
        return profile

    @property
    def left_distances(self) -> FloatArray:
        """The left profile: each window's distance to its nearest neighbour
        among the windows that start before its exclusion zone. Cheap to read
        after every append: only the entries that changed are computed."""
        cached = self._profile
        if cached is not None:
            left = cached.left_distances
            assert left is not None
            return left
        distances: FloatArray = self._join.left_distances()
        return distances
