"""The plot of a long series: drawn as a min/max envelope per pixel column."""

from __future__ import annotations

import numpy as np
import pytest

import korvane
from korvane.cli.run import find
from korvane.plotting import ENVELOPE_COLUMNS, ENVELOPE_FROM, save_plot

pytest.importorskip("matplotlib")


def test_long_series_with_gaps_and_timestamps(tmp_path, monkeypatch):
    """A profile (made up, not joined) of more than ENVELOPE_FROM windows with
    a gap of +inf entries, and a time column: the series and the profile are
    drawn as envelopes of one point per pixel column, not one per value."""
    from matplotlib.axes import Axes

    rng = np.random.default_rng(2)
    n, m = ENVELOPE_FROM + 100, 100
    T = rng.standard_normal(n)
    l = n - m + 1
    distances = rng.uniform(1, 5, l)
    indices = (np.arange(l) + l // 2) % l
    distances[5000:6000], indices[5000:6000] = np.inf, -1
    mp = korvane.MatrixProfile(
        distances, indices.astype(np.int64), None, None, None, None, m, True, 25, True
    )
    run = find(mp, T, seconds=0.0, top=2, n_regimes=2)
    times = np.datetime64("2021-03-04T00:00") + np.arange(n) * np.timedelta64(1, "s")

    drawn: list[tuple[int, bool]] = []
    fill_between = Axes.fill_between

    def recording(self, x, low, high, **kwargs):
        drawn.append((len(x), bool(np.isnan(low).any() and np.isnan(high).any())))
        return fill_between(self, x, low, high, **kwargs)

    monkeypatch.setattr(Axes, "fill_between", recording)
    save_plot(str(tmp_path / "long.png"), T, run, "long", times=times)
    # The series, then the profile, whose gap leaves empty columns.
    assert drawn == [(ENVELOPE_COLUMNS, False), (ENVELOPE_COLUMNS, True)]
    assert (tmp_path / "long.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
