"""Approximate matrix profiles that improve on request: `approximate_profile`
and the `ApproximateProfile` it returns."""

from __future__ import annotations

import threading

from numpy.typing import ArrayLike

from . import _arguments, _native
from ._result import MatrixProfile, profile_from_native


class ApproximateProfile:
    """A matrix profile from part of the pairs of windows, which `refine` improves.

    `approximate_profile` returns it.

    Attributes
    ----------
    profile : MatrixProfile
        The profile so far. Every distance is the distance of a pair that was
        compared, so it is never below the exact one (up to rounding), and every
        index is that pair's partner; a window none of whose pairs has been
        compared yet has +inf and -1.
    fraction_done : float
        The share of all pairs compared so far, 1.0 exactly when the profile is
        exact.

    See Also
    --------
    approximate_profile : Starts the computation.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> ap = korvane.approximate_profile(T, 50, fraction=0.05)
    >>> ap.refine(fraction=1.0).fraction_done
    1.0
    >>> exact = korvane.matrix_profile(T, 50)
    >>> bool(np.allclose(ap.profile.distances, exact.distances))
    True
    """

    def __init__(self, join: _native.AnytimeJoin, m: int, normalize: bool, self_join: bool) -> None:
        self._join = join
        self._m = m
        self._normalize = normalize
        self._self_join = self_join
        # A profile read while another thread changes the join must not stay
        # cached once the change is done: each change counts up the version
        # after its native call, and a profile is cached only if no change
        # ended while it was being read.
        self._lock = threading.Lock()
        self._version = 0
        self._profile: MatrixProfile | None = None

    @property
    def profile(self) -> MatrixProfile:
        """MatrixProfile: the profile from the pairs compared so far."""
        with self._lock:
            if self._profile is not None:
                return self._profile
            version = self._version
        profile = profile_from_native(
            self._join.profile(), self._m, self._normalize, self._self_join
        )
        with self._lock:
            if self._version == version:
                self._profile = profile
        return profile

    @property
    def fraction_done(self) -> float:
        """float: the share of all pairs compared so far, 1.0 exactly when the profile is exact."""
        return float(self._join.fraction_done)

    def refine(
        self, *, fraction: float | None = None, seconds: float | None = None
    ) -> ApproximateProfile:
        """Compare more pairs of windows.

        Parameters
        ----------
        fraction : float, optional
            Go on until this share of all pairs has been compared in total (1.0:
            the exact profile).
        seconds : float, optional
            Go on for about this long. With both, whichever comes first.

        Returns
        -------
        ApproximateProfile
            This object, with its profile improved.

        Raises
        ------
        ValueError
            If neither `fraction` nor `seconds` is given.
        TypeError
            If `fraction` or `seconds` is not a number.

        Notes
        -----
        Ctrl-C stops it within about a second (KeyboardInterrupt); what was
        compared until then is kept.

        Examples
        --------
        >>> import numpy as np
        >>> import korvane
        >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
        >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
        >>> ap = korvane.approximate_profile(T, 50, fraction=0.05)
        >>> ap.refine(fraction=0.5).fraction_done >= 0.5
        True
        """
        fraction = _arguments.number_or_none(fraction, "fraction")
        seconds = _arguments.number_or_none(seconds, "seconds")
        if fraction is None and seconds is None:
            raise ValueError("refine needs fraction= or seconds=")
        try:
            self._join.advance(fraction, seconds)
        finally:
            # Also after Ctrl-C: what was compared until then is kept.
            with self._lock:
                self._version += 1
                self._profile = None
        return self


def approximate_profile(
    T: ArrayLike,
    m: int,
    *,
    fraction: float | None = None,
    seconds: float | None = None,
    seed: int = 0,
    normalize: bool = True,
    other: ArrayLike | None = None,
) -> ApproximateProfile:
    """Compute an approximate matrix profile from a share of the pairs of windows.

    The profile is useful after a small share of the work of `matrix_profile`,
    and `ApproximateProfile.refine` improves it until it is exact. Every
    distance is that of a pair that was compared, so it is never below the
    exact one (up to rounding).

    Parameters
    ----------
    T : array_like
        The series, as for `matrix_profile`.
    m : int
        The window length, as for `matrix_profile`.
    fraction : float, optional
        Stop once this share of all pairs of windows has been compared (0 to 1;
        1.0 gives the exact profile).
    seconds : float, optional
        Stop after about this long. With both `fraction` and `seconds`,
        whichever comes first; with neither, only the first stage runs.
    seed : int, default 0
        The order in which the pairs are compared (0 <= seed < 2**64): the same
        seed gives the same profile, on a machine with as many threads.
    normalize : bool, default True
        z-normalized or raw Euclidean distances, as for `matrix_profile`.
    other : array_like, optional
        The second series of an AB-join, as for `matrix_profile`.

    Returns
    -------
    ApproximateProfile
        The profile so far (`profile`), the share of the pairs compared
        (`fraction_done`) and `refine` to go on.

    Raises
    ------
    TypeError
        If an argument is of the wrong kind, as for `matrix_profile`, or `seed`,
        `fraction` or `seconds` is not a number.
    ValueError
        If `m` is out of range, a series is not 1-D, or `seed` is out of range.

    See Also
    --------
    matrix_profile : The exact profile.

    Notes
    -----
    Three stages. Seeding: every few windows (about m/24 apart) get a sketch, the
    means of 16 segments of the window, z-normalized when the distances are;
    random projection trees (two, more on long series) find the two nearest
    other sketches of each, and every such pair is compared at each alignment
    around it. Propagation: a round walks the diagonal of every window's best
    pair so far a quarter window either way, which hands a good match on to
    the windows beside it (the neighbours of similar windows are similar
    windows). Seeding and one round cost O(n) work besides the trees and find
    the closest pairs, the top motifs, at once.
    Tiles: then the pair matrix, cut into square tiles, is compared in an
    order drawn from the seed, on every core, so that the profile approaches
    the exact one evenly, with another propagation round among the tiles.
    Ctrl-C stops a running call within about a second; what was compared is
    kept.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> ap = korvane.approximate_profile(T, 50, fraction=0.1, seed=0)
    >>> ap.fraction_done < 1.0                 # a share of the pairs (at least the first stage)
    True
    >>> motif = korvane.motifs(ap.profile, T, k=1)[0]    # the closest pair is found early
    >>> sorted(motif.windows), round(motif.distances[1], 4)
    ([200, 700], 0.0)
    >>> exact = korvane.matrix_profile(T, 50)
    >>> bool(np.all(ap.profile.distances >= exact.distances - 1e-9))   # upper bounds
    True
    """
    series = _arguments.series(T, "T")
    other_series = None if other is None else _arguments.series(other, "other")
    lengths = (
        {"T": len(series)}
        if other_series is None
        else {"T": len(series), "other": len(other_series)}
    )
    m = _arguments.window(m, lengths)
    normalize = _arguments.normalize(normalize)
    seed = _arguments.seed(seed)
    fraction = _arguments.number_or_none(fraction, "fraction")
    seconds = _arguments.number_or_none(seconds, "seconds")

    join = _native.AnytimeJoin(series, m, normalize, other_series, seed)
    join.advance(fraction, seconds)
    return ApproximateProfile(join, m, normalize, other_series is None)
