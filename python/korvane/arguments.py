"""Checks of the arguments of the public functions, with messages that name
the argument."""

from __future__ import annotations

import math
import numbers
from typing import Any

import numpy as np

from .arrays import FloatArray
from .profile import MatrixProfile, as_series


def whole_number(value: Any, name: str, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < least:
        raise ValueError(f"{name} must be at least {least} (got {value})")
    return int(value)


def distance_or_none(value: Any, name: str) -> float | None:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number or None, not {type(value).__name__}")
    if math.isnan(value) or value < 0:
        raise ValueError(f"{name} must be a distance >= 0 (got {value})")
    return float(value)


def profile_argument(mp: Any, *, self_join: bool = False, what: str = "") -> MatrixProfile:
    if not isinstance(mp, MatrixProfile):
        raise TypeError(f"mp must be a korvane.MatrixProfile, not {type(mp).__name__}")
    if self_join and not mp.self_join:
        raise ValueError(f"mp is the profile of an AB-join; {what} needs a self-join profile")
    return mp


def flag(value: Any, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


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
        raise TypeError(f"{name} must be a list of 1-D series or a 2-D array with one series "
                        f"per row, not {type(value).__name__}"
                        + (f" of {value.ndim} dimensions" if isinstance(value, np.ndarray)
                           else ""))
    else:
        members = list(value)
    if len(members) < least:
        raise ValueError(f"{name} must hold at least {least} series (got {len(members)})")
    return [as_series(s, f"{name}[{k}]") for k, s in enumerate(members)]
