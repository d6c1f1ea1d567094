"""The package's single doorway to the native module `_korvane`."""

from __future__ import annotations

import _korvane

from . import _tile_standin
from .arrays import BoolArray, FloatArray, IndexArray

_ALREADY_INITIALIZED = "korvane already initialized. Call finalize() first."


def ensure_initialized() -> None:
    """Initialize the backend unless someone (this package or its host
    program) already did; the backend stays initialized until the program
    finalizes it or the interpreter exits."""
    try:
        _korvane.initialize()
    except RuntimeError as err:
        if str(err) != _ALREADY_INITIALIZED:
            raise


def selfjoin(T: FloatArray, m: int, normalize: bool) -> FloatArray:
    ensure_initialized()
    return _korvane.selfjoin(T, m, normalize)


def abjoin(T1: FloatArray, T2: FloatArray, m: int, normalize: bool) -> FloatArray:
    ensure_initialized()
    return _korvane.abjoin(T1, T2, m, normalize)


def selfjoin_batch(T: FloatArray, m: int, normalize: bool) -> FloatArray:
    ensure_initialized()
    return _korvane.selfjoin_batch(T, m, normalize)


def sliding_dot_product(T: FloatArray, Q: FloatArray) -> FloatArray:
    ensure_initialized()
    return _korvane.sliding_dot_product(T, Q)


def compute_mean_std(T: FloatArray, m: int) -> tuple[FloatArray, FloatArray]:
    ensure_initialized()
    return _korvane.compute_mean_std(T, m)


def centers(T: FloatArray, other: FloatArray | None, normalize: bool) -> tuple[float, float]:
    """The constants by which the working copies of T and of other are shifted;
    every tile of one join takes the same ones."""
    return _tile_standin.centers(T, other, normalize)


def join_tile(rows: FloatArray, cols: FloatArray, m: int, normalize: bool, row_start: int,
              col_start: int, self_join: bool, row_center: float, col_center: float,
              row_flat: float | BoolArray | None = None, col_flat: float | BoolArray | None = None,
              ) -> tuple[FloatArray, IndexArray, FloatArray | None, IndexArray | None]:
    """One tile of a join: the bests of its row windows and, in a self-join,
    of its column windows."""
    return _tile_standin.join_tile(rows, cols, m, normalize, row_start, col_start, self_join,
                                   row_center, col_center, row_flat, col_flat)


def exclusion_zone(m: int) -> int:
    """The exclusion zone of a self-join: windows whose starts differ by at
    most this many are never compared."""
    return _tile_standin.exclusion_zone(m)
