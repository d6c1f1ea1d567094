"""The join on this machine: the native self-join or AB-join, with a
progress bar and Ctrl-C answered within about a second."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable
from typing import Any

from . import _native
from ._arguments import FlatRule
from ._arrays import FloatArray
from ._result import MatrixProfile, profile_from_native

# A join shows its progress bar only once it has run this long, so that quick
# joins print nothing.
PROGRESS_DELAY_SECONDS = 2.0


class _ProgressBar:
    """A tqdm bar over the pairs a join compares; the native join calls it."""

    def __init__(self) -> None:
        from tqdm import tqdm  # type: ignore[import-untyped]

        self._bar = tqdm(
            total=0,
            unit="pair",
            unit_scale=True,
            delay=PROGRESS_DELAY_SECONDS,
            desc="matrix profile",
            leave=False,
        )

    def __call__(self, done: int, total: int) -> None:
        if self._bar.total != total:
            self._bar.total = total
        self._bar.update(done - self._bar.n)

    def close(self) -> None:
        self._bar.close()


def _run_with_progress(join: Callable[[Any], Any], progress: bool) -> Any:
    if not progress:
        return join(None)
    bar = _ProgressBar()
    try:
        return join(bar)
    finally:
        bar.close()


def local_profile(
    series: FloatArray,
    other: FloatArray | None,
    m: int,
    normalize: bool,
    rule: FlatRule,
    progress: bool,
) -> MatrixProfile:
    """The join on this machine; the arguments are checked."""
    if other is None:
        result = _run_with_progress(
            lambda bar: _native.self_join(series, m, normalize, rule, bar), progress
        )
    else:
        # A threshold applies to the windows of both series, flags to the
        # windows of the first only.
        result = _run_with_progress(
            lambda bar: _native.ab_join(
                series, other, m, normalize, rule, rule if isinstance(rule, float) else None, bar
            ),
            progress,
        )
    return profile_from_native(result, m, normalize, other is None)


def nearest_neighbours(
    series: FloatArray,
    other: FloatArray | None,
    m: int,
    normalize: bool,
    rule: FlatRule,
    k: int,
    progress: bool,
) -> MatrixProfile:
    """The k nearest neighbours of every window on this machine, as a
    MatrixProfile with (windows, k) distances and indices and, in a
    self-join, the left and right profiles of the nearest neighbour; the
    arguments are checked."""
    result = _run_with_progress(
        lambda bar: _native.nearest_k(
            series, other, m, k, normalize, rule, rule if isinstance(rule, float) else None, bar
        ),
        progress,
    )
    profile = profile_from_native(result, m, normalize, other is None)
    windows = len(series) - m + 1
    return dataclasses.replace(
        profile,
        distances=profile.distances.reshape(windows, k),
        indices=profile.indices.reshape(windows, k),
    )
