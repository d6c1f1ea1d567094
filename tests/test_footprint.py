"""Memory footprint of the joins: in a fresh interpreter with two OpenMP
threads, the address space is limited to what the process already uses plus
a margin of so many bytes per window, and the call must return exactly the
result it returns without a limit. A join that keeps a copy too many (a
partial profile per thread beside the result, room for local frames a series
does not have, bests beside the profiles made from them) needs more than the
margin and raises MemoryError instead. docs/memory.md gives the measured
figures (benchmarks/bench_footprint.py); footprint_trial.py says how the
allocator is set so that they are the same in every run."""

import pytest

from calls import needs_plain_allocator
from footprint_trial import run_trial

WINDOWS = 2**17
M = 8


def trial(call, bytes_per_window):
    return run_trial(call, WINDOWS, M, bytes_per_window * WINDOWS, timeout=300)


@needs_plain_allocator
# Each margin is 2 bytes per window above what the call was measured to need
# (docs/memory.md): a copy too many of any array the size of the series
# exceeds it.
@pytest.mark.parametrize(
    "call, bytes_per_window",
    [
        # The profile, the prepared series and one partial profile per
        # thread but the first.
        ("_korvane.selfjoin", 63),
        ("_korvane.abjoin", 80),
        # Two rows in flight, one per thread, each with its prepared series,
        # and the two rows of the result.
        ("_korvane.selfjoin_batch", 2 * 53),
        # Distances, partners and the left and right profiles (48 bytes),
        # the prepared series and the bests of the two sides.
        ("korvane.matrix_profile", 117),
    ],
)
def test_join_fits_its_footprint(call, bytes_per_window):
    assert trial(call, bytes_per_window) == "result"


@needs_plain_allocator
def test_too_small_a_margin_raises_memory_error():
    # The same trial can fail: the margin is what makes the difference.
    assert trial("korvane.matrix_profile", 16) == "MemoryError"
