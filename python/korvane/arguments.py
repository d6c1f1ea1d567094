"""Checks of the arguments of the public functions, with messages that name
the argument."""

from __future__ import annotations

import math
import numbers
from typing import Any

from .profile import MatrixProfile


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
