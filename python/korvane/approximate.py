"""Approximate matrix profiles that improve on request: `approximate_profile`
and the `ApproximateProfile` it returns."""

from __future__ import annotations

import threading

from numpy.typing import ArrayLike

from . import _arguments, _native
from ._result import MatrixProfile, profile_from_native


class ApproximateProfile:
    """A matrix profile computed from part of the pairs of windows, which
    `refine` improves; see `approximate_profile`.

    profile: the MatrixProfile so far. Every distance is the distance of a pair
        that was compared, so it is never below the exact one (up to
        rounding), and every index is that pair's partner; a window none of
        whose pairs has been compared yet has +inf and -1.
    fraction_done: the share of all pairs compared so far, 1.0 exactly when
        the profile is exact.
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
        return float(self._join.fraction_done)

    def refine(
        self, *, fraction: float | None = None, seconds: float | None = None
    ) -> ApproximateProfile:
        """Compares more pairs: until `fraction` of all pairs have been
        compared in total (1.0: the exact profile), or for about `seconds`
        more, whichever comes first. Returns self.

        Ctrl-C stops it within about a second (KeyboardInterrupt); what was
        compared until then is kept.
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
    """An approximate matrix profile of T within a fraction of the time of
    `matrix_profile`, which `refine` improves until it is exact.

    T, m, normalize, other: as for `matrix_profile` (a self-join of T, or with
    `other` an AB-join).
    fraction: stop once this share of all pairs of windows has been compared
        (0 to 1; 1.0 gives the exact profile).
    seconds: stop after about this long. With both, whichever comes first;
        with neither, only the first stage runs.
    seed: the order in which the pairs are compared; the same seed gives the
        same result (on a machine with as many threads).

    Two stages:
    1. Seeding: every few windows (about m/24 apart) get a short sketch, the
       means of 8 segments of the window, z-normalized when distances are.
       Two random projection trees pair each sketch with its nearest other
       one, and a small tile of the pair matrix around every such pair
       compares it and its neighbours along and beside its diagonal, which
       covers the windows between the sketched ones. It costs O(n) work
       (at m = 100, about 3 % of the time of the full join at n = 2^16 and
       1 % at n = 2^18) and finds the closest pairs, the top motifs, at
       once.
    2. Tiles: the pair matrix cut into square tiles (512 windows a side for
       m = 100), compared in a random order drawn from the seed, on every core,
       so that every window gets candidates from all over the series and the
       profile approaches the exact one evenly. They compare pairs as fast as
       `matrix_profile` does.

    Returns an ApproximateProfile: `.profile` (a MatrixProfile whose distances
    are never below the exact ones, up to rounding, and whose indices name
    the compared partner), `.fraction_done`, `.refine(fraction=, seconds=)`.
    Ctrl-C stops it within about a second (KeyboardInterrupt).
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
