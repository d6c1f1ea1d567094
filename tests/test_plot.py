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


@pytest.fixture(scope="module")
def planted():
    """A noisy rhythm with one shape planted twice and one burst: a profile
    with a clear top motif and top discord."""
    rng = np.random.default_rng(4)
    n, m = 3000, 50
    T = np.sin(np.arange(n) * 2 * np.pi / 25) + 0.2 * rng.standard_normal(n)
    shape = rng.standard_normal(m).cumsum()
    T[600 : 600 + m] = T[2100 : 2100 + m] = shape
    T[1500:1520] = 4 * rng.standard_normal(20)
    mp = korvane.matrix_profile(T, m)
    return T, mp


def _lines_over(ax, start: int, stop: int) -> list:
    """Lines of ax drawn over exactly the x positions start..stop-1."""
    return [
        line
        for line in ax.get_lines()
        if np.array_equal(np.asarray(line.get_xdata()), np.arange(start, stop))
    ]


def test_plot_marks_what_it_is_given(planted):
    from matplotlib.figure import Figure

    T, mp = planted
    motifs = korvane.motifs(mp, T, k=2)
    discords = korvane.discords(mp, k=1)
    changes, _ = korvane.regimes(mp, 2)
    fig = korvane.plot(mp, T, motifs=motifs, discords=discords, regimes=changes)
    assert isinstance(fig, Figure)
    series, profile, motif_close_up, discord_close_up = fig.axes
    m = mp.m
    for motif in motifs:  # every occurrence drawn over its own values
        for w in motif.windows:
            (line,) = [ln for ln in _lines_over(series, w, w + m) if ln.get_linewidth() > 1]
            assert np.array_equal(line.get_ydata(), T[w : w + m])
    # The discord shaded, and marked on the profile at its distance.
    (discord,) = discords
    assert {sorted(p.get_x() for p in series.patches)[0]} == {discord.window}
    markers = [ln for ln in profile.get_lines() if ln.get_marker() == "v"]
    assert [(ln.get_xdata()[0], ln.get_ydata()[0]) for ln in markers] == [
        (discord.window, discord.distance)
    ]
    # Regime changes: a vertical line in both panels; the profile drawn whole.
    for ax in (series, profile):
        verticals = [
            ln
            for ln in ax.get_lines()
            if len(set(ln.get_xdata())) == 1 and ln.get_linestyle() == "--"
        ]
        assert [ln.get_xdata()[0] for ln in verticals] == changes.tolist()
    assert np.array_equal(profile.get_lines()[0].get_ydata(), mp.distances)
    assert len(motif_close_up.get_lines()) == len(motifs[0].windows)
    assert "top discord" in discord_close_up.get_title()
    assert profile.get_shared_x_axes().joined(series, profile)


def test_plot_without_findings_and_with_times(planted):
    T, mp = planted
    times = np.datetime64("2024-01-01") + np.arange(len(T)) * np.timedelta64(1, "m")
    fig = korvane.plot(mp, T, times=times)
    series, profile = fig.axes  # no close-ups without findings
    assert series.get_lines()[0].get_xdata()[0] == times[0]
    assert "time" in profile.get_xlabel()
    # A notebook shows the figure as a PNG, with or without pyplot.
    assert fig._repr_png_()[:8] == b"\x89PNG\r\n\x1a\n"


def test_plot_into_the_place_of_an_axes(planted):
    from matplotlib.figure import Figure

    T, mp = planted
    fig = Figure()
    left, right = fig.subplots(1, 2)
    drawn = korvane.plot(mp, T, discords=korvane.discords(mp, k=1), ax=right)
    assert drawn is fig
    assert left in fig.axes and right not in fig.axes
    assert len(fig.axes) == 1 + 4


@pytest.mark.parametrize(
    "arguments, error, phrase",
    [
        (dict(mp="profile"), TypeError, "mp must be a korvane.MatrixProfile"),
        (dict(T=np.zeros(10)), ValueError, "T has 10 values"),
        (dict(motifs=[korvane.Discord(1, 1.0, 2)]), TypeError, "motifs must hold korvane.Motif"),
        (dict(discords=[korvane.Discord(10**6, 1.0, 2)]), ValueError, "discords holds a window"),
        (dict(regimes=[0.5]), TypeError, "regimes must be a 1-D array"),
        (dict(regimes=[-1]), ValueError, "regimes must hold window positions"),
        (dict(times=np.arange(5)), ValueError, "times must hold one time per value"),
        (dict(ax="axes"), TypeError, "ax must be a matplotlib Axes"),
    ],
)
def test_plot_names_the_bad_argument(planted, arguments, error, phrase):
    T, mp = planted
    call = dict(mp=mp, T=T) | arguments
    with pytest.raises(error, match=phrase):
        korvane.plot(**call)


def test_plot_without_matplotlib_names_the_extra(run_python):
    done = run_python("""
        import sys
        sys.modules["matplotlib"] = None
        import numpy as np
        import korvane
        T = np.random.default_rng(0).standard_normal(500)
        try:
            korvane.plot(korvane.matrix_profile(T, 20), T)
        except ImportError as err:
            print(err)
    """)
    assert done.returncode == 0, done.stderr
    assert "pip install 'korvane[plot]'" in done.stdout
