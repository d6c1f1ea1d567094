"""One profile run of the command line: the join, its timing, and the
findings that the report and the plot show."""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np

from .._arrays import FloatArray, IndexArray
from .._result import MatrixProfile
from ..approximate import approximate_profile
from ..findings import Discord, Motif, closest_windows, discords, motifs
from ..profile import matrix_profile
from ..segmentation import regimes

if TYPE_CHECKING:
    from distributed import Client


def compute_profile(
    T: FloatArray,
    m: int,
    *,
    normalize: bool,
    other: FloatArray | None,
    progress: bool,
    approximate: float | None = None,
    client: Client | None = None,
) -> tuple[MatrixProfile, float | None]:
    """The command line's one call of the join: the exact profile (on the
    cluster of `client` if given), or with `approximate` the approximate one
    from that share of the pairs, with the share actually compared."""
    if approximate is None:
        return matrix_profile(
            T, m, normalize=normalize, other=other, progress=progress, client=client
        ), None
    ap = approximate_profile(T, m, fraction=approximate, normalize=normalize, other=other)
    return ap.profile, ap.fraction_done


@dataclass(frozen=True)
class Analysis:
    profile: MatrixProfile
    seconds: float  # the join alone
    length: int
    other_length: int | None
    nonfinite_values: int  # in the series
    other_nonfinite_values: int  # in the other series of an AB-join
    # Self-join: the motifs with their occurrences. AB-join: no motifs; the
    # windows of the series that the other series comes closest to instead.
    motifs: list[Motif]
    closest: list[int]
    discords: list[Discord]
    # Requested regime changes (self-join only) and the corrected arc curve.
    regime_changes: IndexArray | None = None
    arc_curve: FloatArray | None = field(default=None, repr=False)
    # The share of the pairs compared when the profile is approximate.
    fraction_done: float | None = None

    @property
    def m(self) -> int:
        return self.profile.m

    @property
    def normalize(self) -> bool:
        return self.profile.normalize

    @property
    def self_join(self) -> bool:
        return self.profile.self_join

    @property
    def unmatched_windows(self) -> int:
        """Windows with +inf: missing values, flat, or no usable candidate."""
        return int(np.count_nonzero(np.isinf(self.profile.distances)))


def has_neighbours(mp: MatrixProfile) -> bool:
    return bool((mp.indices >= 0).any())


def find(
    mp: MatrixProfile,
    T: FloatArray,
    *,
    seconds: float,
    top: int,
    n_regimes: int | None = None,
    other: FloatArray | None = None,
    fraction_done: float | None = None,
) -> Analysis:
    """The findings of a computed profile of T (against other for an AB-join)."""
    changes = curve = None
    if n_regimes is not None:
        changes, curve = regimes(mp, n_regimes)
    return Analysis(
        profile=mp,
        seconds=seconds,
        length=len(T),
        other_length=None if other is None else len(other),
        nonfinite_values=int(np.count_nonzero(~np.isfinite(T))),
        other_nonfinite_values=0 if other is None else int(np.count_nonzero(~np.isfinite(other))),
        motifs=motifs(mp, T, top) if mp.self_join else [],
        closest=[] if mp.self_join else closest_windows(mp, top),
        discords=discords(mp, top),
        regime_changes=changes,
        arc_curve=curve,
        fraction_done=fraction_done,
    )


def analyse(
    T: FloatArray,
    m: int,
    *,
    normalize: bool = True,
    top: int = 3,
    other: FloatArray | None = None,
    n_regimes: int | None = None,
    progress: bool = False,
    approximate: float | None = None,
    client: Client | None = None,
) -> Analysis:
    """The profile of T (a self-join, or an AB-join against other) with its
    findings; with `approximate`, the approximate profile from that share of
    the pairs. The caller has checked 1 <= m <= every length."""
    start = time.perf_counter()
    mp, fraction_done = compute_profile(
        T,
        m,
        normalize=normalize,
        other=other,
        progress=progress,
        approximate=approximate,
        client=client,
    )
    seconds = time.perf_counter() - start
    return find(
        mp,
        T,
        seconds=seconds,
        top=top,
        n_regimes=n_regimes,
        other=other,
        fraction_done=fraction_done,
    )
