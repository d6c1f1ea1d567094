"""The embedded example series: a noisy rhythm with a planted repeated
pattern and one planted anomaly, generated deterministically."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .._arrays import FloatArray

EXAMPLE_SEED = 5
EXAMPLE_LENGTH = 30_000
EXAMPLE_WINDOW = 100


@dataclass(frozen=True)
class Example:
    values: FloatArray
    window: int
    # Starts of the two copies of the planted pattern (each `window` long).
    motif: tuple[int, int]
    # The planted anomaly covers values[anomaly[0]:anomaly[1]].
    anomaly: tuple[int, int]

    def matches_motif(self, a: int, b: int | None, tolerance: int) -> bool:
        """Do windows a and b start at the two planted copies (in either
        order), within tolerance samples?"""
        if b is None:
            return False
        first, second = sorted((a, b))
        return abs(first - self.motif[0]) <= tolerance and abs(second - self.motif[1]) <= tolerance

    def overlaps_anomaly(self, start: int) -> bool:
        """Does the window starting here cover part of the planted anomaly?"""
        return start < self.anomaly[1] and start + self.window > self.anomaly[0]


def example_series(
    length: int = EXAMPLE_LENGTH, window: int = EXAMPLE_WINDOW, seed: int = EXAMPLE_SEED
) -> Example:
    """A sine of period `window / 2` with Gaussian noise (sd 0.25). A smooth
    random shape of `window` samples replaces it twice (with tiny noise of its
    own, so the copies are close but not equal) at 1/5 and 7/10 of the
    series, and a short burst at a faster rhythm replaces it once, at 7/15."""
    if length < 10 * window:
        raise ValueError("the example needs at least ten windows' worth of samples")
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    values = np.sin(4 * np.pi * t / window) + 0.25 * rng.standard_normal(length)

    walk = np.cumsum(rng.standard_normal(window))
    walk -= np.linspace(walk[0], walk[-1], window)
    shape = np.convolve(walk, np.ones(5) / 5, mode="same")
    shape = (shape - shape.mean()) / shape.std()
    motif = (length // 5, length * 7 // 10)
    for start in motif:
        values[start : start + window] = shape + 0.02 * rng.standard_normal(window)

    burst = (length * 7 // 15, length * 7 // 15 + window * 2 // 5)
    values[burst[0] : burst[1]] = np.sin(2 * np.pi * t[burst[0] : burst[1]] / (window * 0.17))
    return Example(values, window, motif, burst)
