"""Profiles cached by StreamingProfile and ApproximateProfile, read in one
thread while another thread changes the join: once the change is done, the
profile read is that of the changed join."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import korvane

M = 20
TRIALS = 60


def _read_while(change, read) -> None:
    """Reads over and over until `change`, run in a thread, has finished."""
    worker = threading.Thread(target=change)
    worker.start()
    while worker.is_alive():
        read()
    worker.join()


@pytest.fixture(scope="module")
def walk():
    return np.random.default_rng(3).standard_normal(2_000).cumsum()


def test_a_stream_read_during_an_append_shows_every_value_after_it(walk):
    stale = 0
    for _ in range(TRIALS):
        stream = korvane.StreamingProfile(walk[:300], M)
        _read_while(lambda s=stream: s.append(walk[300:1_300]), lambda s=stream: s.profile)
        stale += len(stream.profile) != 1_300 - M + 1
    assert stale == 0


def test_an_approximate_profile_read_during_refine_is_the_refined_one(walk):
    stale = 0
    for seed in range(TRIALS // 3):
        approximate = korvane.approximate_profile(walk, M, seed=seed)
        _read_while(lambda a=approximate: a.refine(fraction=1.0), lambda a=approximate: a.profile)
        exact = korvane.matrix_profile(walk, M)
        stale += not np.allclose(
            approximate.profile.distances, exact.distances, rtol=1e-9, atol=1e-9
        )
    assert stale == 0
