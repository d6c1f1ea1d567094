"""Checks of the arguments of the public functions, each kind of argument in
one place, with messages that name the argument.

Rules that the native code decides (the usable windows, the flat windows,
the ranges of the approximate join's fraction and seconds, the least length
a stream keeps) are left to it: it raises with its own message.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from ._arrays import BoolArray, FloatArray, IndexArray
from ._result import MatrixProfile

if TYPE_CHECKING:
    from distributed import Client

FlatArgument = None | float | ArrayLike
# What the native joins take as the flat-window rule.
FlatRule = None | float | BoolArray


def series(values: ArrayLike, name: str) -> FloatArray:
    """A 1-D float64 array from anything NumPy turns into a 1-D real array."""
    array = np.asarray(values)
    if array.dtype == object or array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional (got {array.ndim} dimensions)")
    return np.ascontiguousarray(array, dtype=np.float64)


def rows(values: ArrayLike, name: str) -> FloatArray:
    """A 2-D float64 array (series, length) from anything NumPy turns into a
    2-D real array."""
    array = np.asarray(values)
    if array.dtype == object or array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    two_dimensional(array.ndim, name)
    return np.ascontiguousarray(array, dtype=np.float64)


def two_dimensional(ndim: int, name: str) -> None:
    """Refuses an array (a NumPy or a dask one) that is not (series, length)."""
    if ndim != 2:
        raise ValueError(f"{name} must be 2-D (series, length), not {ndim}-D")


def window(m: object, lengths: dict[str, int]) -> int:
    """The window length m, an int with 1 <= m <= every length given (by the
    name of its series)."""
    m = whole_number(m, "m", None)
    shortest = min(lengths, key=lambda name: lengths[name])
    if not 1 <= m <= lengths[shortest]:
        raise ValueError(
            f"m must satisfy 1 <= m <= len({shortest}) = {lengths[shortest]} (got {m})"
        )
    return m


def window_lengths(windows: object, n: int) -> IndexArray:
    """Window lengths for a series of n values as an increasing int64 array:
    an iterable of ints, none repeated, each one checked as `window` checks m."""
    if isinstance(windows, (str, bytes)) or not isinstance(windows, Iterable):
        raise TypeError(
            "windows must be an iterable of ints such as range(20, 401, 10), "
            f"not {type(windows).__name__}"
        )
    lengths = [window(m, {"T": n}) for m in windows]
    if not lengths:
        raise ValueError("windows must hold at least one window length")
    if len(set(lengths)) != len(lengths):
        raise ValueError("windows must not repeat a window length")
    return np.array(sorted(lengths), dtype=np.int64)


def flag(value: object, name: str) -> bool:
    """True or False, NumPy's booleans included."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def normalize(value: object) -> bool:
    return flag(value, "normalize")


def flat_rule(flat: FlatArgument, windows: int, name: str = "flat") -> FlatRule:
    """The flat-window rule: None, a threshold, or one flag per window."""
    if flat is None:
        return None
    if isinstance(flat, numbers.Real) and not isinstance(flat, bool):
        threshold = float(flat)
        if not threshold >= 0:
            raise ValueError(f"{name} must be a threshold >= 0 (got {flat})")
        return threshold
    mask = np.asarray(flat)
    if mask.dtype != np.bool_:
        raise TypeError(
            f"{name} must be None, a float threshold or a boolean array, not {mask.dtype}"
        )
    if mask.shape != (windows,):
        raise ValueError(
            f"{name} must hold one flag per window: shape ({windows},), not {mask.shape}"
        )
    return np.ascontiguousarray(mask)


def whole_number(value: Any, name: str, least: int | None) -> int:
    """An int (NumPy's integers included, bools not), at least `least`."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if least is not None and value < least:
        raise ValueError(f"{name} must be at least {least} (got {value})")
    return int(value)


def whole_number_or_none(value: Any, name: str) -> int | None:
    if value is not None and (isinstance(value, bool) or not isinstance(value, numbers.Integral)):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    return None if value is None else int(value)


def seed(value: Any) -> int:
    """A seed of the native random generator: 0 <= seed < 2**64."""
    number = whole_number(value, "seed", None)
    if not 0 <= number < 2**64:
        raise ValueError(f"seed must satisfy 0 <= seed < 2**64 (got {number})")
    return number


def number_or_none(value: Any, name: str) -> float | None:
    """A real number or None; the range is the callee's to check."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number or None, not {type(value).__name__}")
    return float(value)


def distance_or_none(value: Any, name: str) -> float | None:
    number = number_or_none(value, name)
    if number is not None and (math.isnan(number) or number < 0):
        raise ValueError(f"{name} must be a distance >= 0 (got {value})")
    return number


def client(value: Any) -> Client:
    """A dask.distributed Client."""
    from distributed import Client

    from . import cluster  # noqa: F401  (explains a missing distributed)

    if not isinstance(value, Client):
        raise TypeError(f"client must be a dask.distributed Client, not {type(value).__name__}")
    return value


def profile(mp: Any, *, self_join: bool = False, what: str = "") -> MatrixProfile:
    """A MatrixProfile; a self-join's when `self_join`, for the function `what`."""
    if not isinstance(mp, MatrixProfile):
        raise TypeError(f"mp must be a korvane.MatrixProfile, not {type(mp).__name__}")
    if self_join and not mp.self_join:
        raise ValueError(f"mp is the profile of an AB-join; {what} needs a self-join profile")
    return mp


def channels(values: Any, name: str = "T") -> FloatArray:
    """A C-contiguous float64 (d, n) array, one row per channel, from a 2-D
    array or a list of equally long 1-D arrays."""
    if isinstance(values, (list, tuple)) and values and all(np.ndim(row) == 1 for row in values):
        lengths = {len(row) for row in values}
        if len(lengths) > 1:
            raise ValueError(
                f"{name}: every channel must have the same length (got lengths {sorted(lengths)})"
            )
    array = np.asarray(values)
    if array.dtype == object or array.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype}")
    if array.ndim == 1:
        raise ValueError(
            f"{name} is one-dimensional: use korvane.matrix_profile for a single "
            "channel, or pass a 2-D array of one row per channel"
        )
    if array.ndim != 2:
        raise ValueError(
            f"{name} must be two-dimensional, one row per channel (got {array.ndim} dimensions)"
        )
    return np.ascontiguousarray(array, dtype=np.float64)


def channel_numbers(include: Any) -> list[int] | None:
    """`include`: None, or a sequence of channel numbers (ints); their range
    and repeats are the native code's to check."""
    if include is None:
        return None
    if isinstance(include, (str, bytes)) or not isinstance(include, (Sequence, np.ndarray)):
        raise TypeError(
            f"include must be a sequence of channel numbers, not {type(include).__name__}"
        )
    numbers_given = []
    for channel in include:
        if isinstance(channel, (bool, np.bool_)) or not isinstance(channel, numbers.Integral):
            raise TypeError(
                f"include must hold channel numbers (ints), not {type(channel).__name__}"
            )
        numbers_given.append(int(channel))
    return numbers_given


def fraction(value: Any, name: str) -> float:
    """A share between 0 and 1."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    share = float(value)
    if not 0 <= share <= 1:
        raise ValueError(f"{name} must lie between 0 and 1 (got {value})")
    return share


def series_list(value: Any, name: str, least: int = 1) -> list[FloatArray]:
    """Series given as a list of 1-D arrays (lengths may differ) or as the
    rows of a 2-D array."""
    if isinstance(value, np.ndarray) and value.ndim == 2:
        members = list(value)
    elif isinstance(value, np.ndarray) or not isinstance(value, (list, tuple)):
        dimensions = f" of {value.ndim} dimensions" if isinstance(value, np.ndarray) else ""
        raise TypeError(
            f"{name} must be a list of 1-D series or a 2-D array with one series per row, "
            f"not {type(value).__name__}{dimensions}"
        )
    else:
        members = list(value)
    if len(members) < least:
        raise ValueError(f"{name} must hold at least {least} series (got {len(members)})")
    return [series(s, f"{name}[{k}]") for k, s in enumerate(members)]
