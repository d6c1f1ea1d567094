"""The matrix profile of a series that grows: `StreamingProfile`."""

from __future__ import annotations

import threading

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments, _native
from ._arrays import FloatArray, IndexArray
from ._result import MatrixProfile, exclusion_zone, profile_from_native
from .segmentation import DEFAULT_ZONE_PER_WINDOW, LeftArcs, change_positions, default_spacing


class StreamingProfile:
    """The self-join matrix profile of a series that grows as values arrive.

    Parameters
    ----------
    T_initial : array_like
        The first values, at least m of them.
    m : int
        The window length.
    normalize : bool, default True
        z-normalized or raw Euclidean distances, as for `matrix_profile`.
    max_length : int, optional
        Keep only this many of the most recent values (at least m): older ones
        leave as new ones arrive, and the profile is that of the values held,
        positions counted from the oldest one held. By default every value is
        kept.

    Attributes
    ----------
    profile : MatrixProfile
        The profile of the values held, equal to `matrix_profile` of them up to
        rounding.
    left_distances : numpy.ndarray of float64
        Its left profile: each window against the windows before it only, which
        flags a new discord as soon as its window is complete.
    m : int
        The window length.
    normalize : bool
        Whether the distances are z-normalized.
    max_length : int or None
        The most values held.

    `regimes(n_regimes)` gives the corrected arc curve of the left-neighbour
    arcs and the regime changes it shows, kept up to date with every append
    once it has been asked for, so that a live stream can raise a regime
    change as it happens.

    Raises
    ------
    TypeError
        If an argument is of the wrong kind.
    ValueError
        If `T_initial` is not 1-D or shorter than `m`.

    See Also
    --------
    matrix_profile : The profile of a series as it stands.

    Notes
    -----
    ``len(stream)`` is the number of values held. Each appended value costs O(l)
    vector work for the l windows held: its window is compared with every
    earlier window along the diagonals of the one before. Without `max_length`,
    up to 64 values wait until the profile is read and are then compared
    together; with it, each value is compared at once. Missing values follow
    the rules of `matrix_profile`.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> stream = korvane.StreamingProfile(T[:600], 50)
    >>> for value in T[600:]:
    ...     stream.append(value)
    ...     if stream.left_distances[-1] < 1e-6:        # the newest window seen before
    ...         print("window", len(stream) - 50, "repeats an earlier one")
    window 700 repeats an earlier one
    >>> batch = korvane.matrix_profile(T, 50)
    >>> bool(np.allclose(stream.profile.distances, batch.distances))
    True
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
        # The left-neighbour arcs, counted from the first call of regimes()
        # on and kept up to date by every append, one append at a time.
        self._arcs: LeftArcs | None = None
        self._arcs_lock = threading.Lock()

    def __len__(self) -> int:
        """The number of values held."""
        return int(self._join.length)

    def append(self, values: ArrayLike | float) -> None:
        """Add values at the end of the series.

        Parameters
        ----------
        values : float or array_like
            One value, or a 1-D array of them. Missing values (NaN, +-inf) follow
            the rules of `matrix_profile`.

        Raises
        ------
        TypeError
            If the values are not real numbers.
        ValueError
            If `values` is an array of more than one dimension.

        Examples
        --------
        >>> import numpy as np
        >>> import korvane
        >>> stream = korvane.StreamingProfile(np.sin(np.arange(200) / 4), 20)
        >>> stream.append(0.5)
        >>> stream.append(np.sin(np.arange(201, 300) / 4))
        >>> len(stream), len(stream.profile)
        (300, 281)
        """
        with self._arcs_lock:
            held = len(self) if self._arcs is not None else 0
            try:
                if type(values) is float:
                    self._join.append_value(values)
                    count = 1
                else:
                    array = np.asarray(values)
                    series = _arguments.series(
                        array.reshape(1) if array.ndim == 0 else array, "values"
                    )
                    self._join.append(series)
                    count = len(series)
            except BaseException:
                # How much of a failed append went in is unknown: the arcs
                # are counted afresh when they are next asked for.
                self._arcs = None
                raise
            finally:
                with self._lock:
                    self._version += 1
                    self._profile = None
            if self._arcs is not None:
                # The windows that left are the values that left.
                self._arcs.update(
                    self._arcs.first + held + count - len(self), self._join.left_indices()
                )

    @property
    def profile(self) -> MatrixProfile:
        """MatrixProfile: the profile of the values held."""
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
        """numpy.ndarray: the left profile of the values held.

        Each window's distance to its nearest neighbour among the windows that start
        before its exclusion zone. Cheap to read after every append: only the
        entries that changed are computed.
        """
        cached = self._profile
        if cached is not None:
            left = cached.left_distances
            assert left is not None
            return left
        distances: FloatArray = self._join.left_distances()
        return distances

    def regimes(self, n_regimes: int) -> tuple[IndexArray, FloatArray]:
        """Where the regime of the values held changes, from the arcs from
        every window to its left nearest neighbour (FLOSS).

        n_regimes: how many regimes to split the values held into (>= 1); up
            to n_regimes - 1 changes are returned.

        Returns (positions, curve) as `korvane.regimes` does, positions
        counted from the oldest value held: the window positions of the
        changes in increasing order, none within 5 m of either end and no two
        closer than the larger of 5 m and (windows held) / (2 n_regimes), and
        the corrected arc curve, one value per window (1 within 5 m of either
        end). The curve divides the arcs over each position by the number
        that arcs to random windows on the left would give there.

        The first call counts the arcs of the windows held; from then on each
        append updates the count of the arcs that changed, at a cost that
        grows with the values held (max_length), not with the length of the
        stream. Fewer changes than n_regimes - 1 come with a UserWarning.
        """
        count = _arguments.whole_number(n_regimes, "n_regimes", 1)
        with self._arcs_lock:
            if self._arcs is None:
                self._arcs = LeftArcs(self.m, exclusion_zone(self.m))
                self._arcs.update(0, self._join.left_indices())
            edge = DEFAULT_ZONE_PER_WINDOW * self.m
            curve = self._arcs.curve(edge)
        spacing = default_spacing(len(curve), self.m, count)
        return change_positions(curve, count, edge, spacing), curve
