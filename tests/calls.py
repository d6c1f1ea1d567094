"""The computing functions of _korvane as a table, so that a test over "every
function" is one parametrized test. Each entry knows the shape of the
function's arguments and builds a valid call around a series; a test then
replaces one argument by a hostile value.

A function of the table that the module lacks fails the tests that call
it (see `require`): the table is the module's surface, never imitated.
"""

import os
from dataclasses import dataclass

import numpy as np
import pytest

import _korvane

# Set by scripts/sanitize.sh, which runs the suite on an extension built with
# AddressSanitizer. Its allocator reports a failed C++ allocation and ends the
# process instead of throwing std::bad_alloc, and it reserves terabytes of
# address space for its shadow memory: tests of MemoryError and of
# address-space limits cannot run under it.
SANITIZED = os.environ.get("KORVANE_SANITIZED") == "1"
needs_plain_allocator = pytest.mark.skipif(
    SANITIZED, reason="AddressSanitizer ends the process where std::bad_alloc would be thrown"
)


@dataclass(frozen=True)
class Computing:
    name: str
    # One entry per positional argument: 1 or 2 for an array of that many
    # dimensions, "m" for the window size, "normalize" for the mode flag.
    slots: tuple

    def __str__(self):
        return self.name

    @property
    def array_slots(self):
        return [i for i, s in enumerate(self.slots) if s in (1, 2)]

    @property
    def has_window(self):
        return "m" in self.slots

    def arguments(self, series, m, normalize=True):
        """Valid positional arguments: `series` (1-D) goes into every 1-D slot
        (stacked twice for a 2-D slot); sliding_dot_product's query is the
        first m values of the series, its length playing the window size."""
        args = []
        for s in self.slots:
            if s == 1:
                args.append(series)
            elif s == 2:
                args.append(np.stack([series, series[::-1]]))
            elif s == "m":
                args.append(m)
            else:
                args.append(normalize)
        if self.name == "sliding_dot_product":
            args[1] = series[:m]
        return args

    def call(self, kv, args):
        return getattr(kv, self.name)(*args)


COMPUTING = [
    Computing("sliding_dot_product", (1, 1)),
    Computing("compute_mean_std", (1, "m")),
    Computing("selfjoin", (1, "m", "normalize")),
    Computing("selfjoin_batch", (2, "m", "normalize")),
    Computing("abjoin", (1, 1, "m", "normalize")),
]
WINDOWED = [c for c in COMPUTING if c.has_window]
JOINS = [c for c in COMPUTING if "normalize" in c.slots]


def require(name):
    """Fails the calling test if the module has no function `name`."""
    if not hasattr(_korvane, name):
        pytest.fail(f"_korvane.{name} is missing from the module")


def as_arrays(result):
    """A result as a tuple of arrays (compute_mean_std returns two)."""
    return result if isinstance(result, tuple) else (result,)


def assert_same_result(a, b):
    """Bit-for-bit equality, NaN and inf included."""
    a, b = as_arrays(a), as_arrays(b)
    assert len(a) == len(b)
    for x, y in zip(a, b):
        assert x.shape == y.shape and x.dtype == y.dtype == np.float64
        np.testing.assert_array_equal(x, y, strict=True)
