"""The package's only doorway to the native module `_korvane`, whose
backend must be initialized before its computing functions run.

The package's own native module, `korvane._native`, needs no initialization;
the modules that drive its joins call it directly (`_local`, `approximate`,
`streaming`, `cluster.join`), and `_result` alone reads what its joins
return."""

from __future__ import annotations

import _korvane

from ._arrays import FloatArray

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


def abjoin(series: FloatArray, other: FloatArray, m: int, normalize: bool) -> FloatArray:
    ensure_initialized()
    return _korvane.abjoin(series, other, m, normalize)


def selfjoin_batch(T: FloatArray, m: int, normalize: bool) -> FloatArray:
    ensure_initialized()
    return _korvane.selfjoin_batch(T, m, normalize)
