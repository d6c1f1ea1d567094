"""One profile run: the join, its timing, and what the report needs."""

from __future__ import annotations

import time
from dataclasses import dataclass

import numpy as np

from . import engine
from .approximate import approximate_profile
from .arrays import FloatArray
from .findings import Discord, Motif, top_discords, top_motifs
from .windows import exclusion_zone, flat_windows, nonfinite_windows


@dataclass(frozen=True)
class Analysis:
    profile: FloatArray
    m: int
    normalize: bool
    self_join: bool
    seconds: float  # the join alone
    length: int
    other_length: int | None
    nonfinite_values: int  # in the series
    nonfinite_windows: int  # windows of the series that hold any of them
    other_nonfinite_values: int  # in the other series of an AB-join
    flat_windows: int  # finite flat windows of the series, z-normalized only
    motifs: list[Motif]
    discords: list[Discord]
    # The share of the pairs compared when the profile is approximate.
    fraction_done: float | None = None

    @property
    def zone(self) -> int:
        return exclusion_zone(self.m)


def analyse(T: FloatArray, m: int, *, normalize: bool = True, top: int = 3,
            other: FloatArray | None = None, approximate: float | None = None) -> Analysis:
    """The profile of T (a self-join, or an AB-join against other) with its
    top motifs and discords; with `approximate`, the approximate profile
    from that share of the pairs. The caller has checked 1 <= m <= every
    length."""
    start = time.perf_counter()
    fraction_done = None
    if approximate is not None:
        ap = approximate_profile(T, m, fraction=approximate, normalize=normalize, other=other)
        profile, fraction_done = ap.profile.distances, ap.fraction_done
    elif other is None:
        profile = engine.selfjoin(T, m, normalize)
    else:
        profile = engine.abjoin(T, other, m, normalize)
    seconds = time.perf_counter() - start

    return Analysis(
        profile=profile,
        m=m,
        normalize=normalize,
        self_join=other is None,
        seconds=seconds,
        length=len(T),
        other_length=None if other is None else len(other),
        nonfinite_values=int(np.count_nonzero(~np.isfinite(T))),
        nonfinite_windows=int(np.count_nonzero(nonfinite_windows(T, m))),
        other_nonfinite_values=0 if other is None else int(np.count_nonzero(~np.isfinite(other))),
        flat_windows=int(np.count_nonzero(flat_windows(T, m))) if normalize else 0,
        motifs=top_motifs(profile, T, m, top, normalize=normalize, other=other),
        discords=top_discords(profile, m, top, self_join=other is None),
        fraction_done=fraction_done,
    )
