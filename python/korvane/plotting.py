"""PNG plot of a profile run: the series on top with the findings marked
(each motif's occurrences in a colour of their own, discords shaded red,
regime changes as vertical lines), the profile below on the same axis, and
close-ups of the top motif and the top discord at the bottom. Long series
are drawn as a min/max envelope per pixel column. Needs matplotlib (the
`plot` extra)."""

from __future__ import annotations

import importlib.util
from typing import Any

import numpy as np

from ._arrays import AnyArray, FloatArray
from .cli.run import Analysis
from .io import InputError, write_atomically

INSTALL_HINT = "pip install 'korvane[plot]'"
WIDTH_INCHES, HEIGHT_INCHES, DPI = 12, 8, 100
# Past this many points a line would fill its panel solid: draw the lowest
# and highest value of each pixel column instead.
ENVELOPE_FROM = 200_000
ENVELOPE_COLUMNS = WIDTH_INCHES * DPI
DISCORD_COLOUR = "red"


def require_matplotlib() -> None:
    if importlib.util.find_spec("matplotlib") is None:
        raise InputError(f"--plot needs matplotlib; install it with: {INSTALL_HINT}")


def _shape(window: FloatArray, normalize: bool) -> FloatArray:
    """A window as the distance sees it: z-normalized, or as it is."""
    if not normalize:
        return window
    mean, std = float(window.mean()), float(window.std())
    return (window - mean) / (std if std > 0 else 1.0)


def _line(ax: Any, x: AnyArray, y: FloatArray, colour: str, width: float) -> None:
    """y against x; non-finite values leave gaps. Past ENVELOPE_FROM points,
    the min/max envelope of each of ENVELOPE_COLUMNS columns."""
    finite = np.isfinite(y)
    if len(y) <= ENVELOPE_FROM:
        ax.plot(x, np.where(finite, y, np.nan), color=colour, linewidth=width)
        return
    starts = np.linspace(0, len(y), ENVELOPE_COLUMNS + 1).astype(np.int64)[:-1]
    low = np.minimum.reduceat(np.where(finite, y, np.inf), starts)
    high = np.maximum.reduceat(np.where(finite, y, -np.inf), starts)
    empty = ~np.isfinite(low)
    low[empty] = high[empty] = np.nan
    ax.fill_between(
        x[starts], low, high, color=colour, linewidth=0.5, edgecolor=colour, step="post"
    )


def _positions(n: int, times: AnyArray | None) -> AnyArray:
    return np.arange(n) if times is None else np.asarray(times)


def _regime_lines(ax: Any, x: AnyArray, run: Analysis, label: bool) -> None:
    if run.regime_changes is None:
        return
    for k, p in enumerate(run.regime_changes.tolist()):
        ax.axvline(
            x[p],
            color="black",
            linestyle="--",
            linewidth=1.0,
            label="regime change" if label and k == 0 else None,
        )


def _series_panel(ax: Any, T: FloatArray, x: AnyArray, run: Analysis, title: str) -> None:
    _line(ax, x, T, "0.6", 0.5)
    m, last = run.m, len(T) - 1
    for k, motif in enumerate(run.motifs):
        colour = f"C{k % 10}"
        for n, s in enumerate(motif.windows):
            ax.plot(
                x[s : s + m],
                T[s : s + m],
                color=colour,
                linewidth=1.4,
                label=f"motif {k + 1} ({len(motif.windows)} occurrences)" if n == 0 else None,
            )
    for k, w in enumerate(run.closest):
        ax.plot(
            x[w : w + m],
            T[w : w + m],
            color=f"C{k % 10}",
            linewidth=1.4,
            label=f"closest to the other series {k + 1}",
        )
    for k, discord in enumerate(run.discords):
        s = discord.window
        ax.axvspan(
            x[s],
            x[min(s + m, last)],
            color=DISCORD_COLOUR,
            linewidth=0,
            alpha=0.3 if k == 0 else 0.15,
        )
        ax.plot(
            x[s : s + m],
            T[s : s + m],
            color=DISCORD_COLOUR,
            linewidth=1.4,
            label="discords" if k == 0 else None,
        )
    _regime_lines(ax, x, run, label=True)
    ax.set_title(title)
    ax.set_ylabel("series")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")


def _profile_panel(ax: Any, x: AnyArray, run: Analysis, has_times: bool) -> None:
    mp = run.profile
    d = mp.distances
    _line(ax, x[: len(d)], d, "black", 0.6)
    for k, motif in enumerate(run.motifs):
        pair = list(motif.windows[:2])
        ax.plot(x[pair], d[pair], "o", color=f"C{k % 10}")
    for discord in run.discords:
        ax.plot([x[discord.window]], [discord.distance], "v", color=DISCORD_COLOUR)
    _regime_lines(ax, x, run, label=False)
    gaps = int(np.count_nonzero(~np.isfinite(d)))
    if gaps:
        why = "missing values" + (" or flat windows" if mp.normalize else "")
        ax.text(
            0.005,
            0.97,
            f"gaps: {gaps} windows without a usable neighbour ({why})",
            transform=ax.transAxes,
            va="top",
            fontsize="small",
            color="0.3",
        )
    ax.set_ylabel(("z-normalized" if mp.normalize else "raw") + " distance")
    ax.set_xlabel("time of the window's first value" if has_times else "window start")


def _motif_panel(ax: Any, T: FloatArray, run: Analysis, other: FloatArray | None) -> None:
    m, normalize = run.m, run.normalize
    shaped = ", z-normalized" if normalize else ""
    if run.motifs:
        motif = run.motifs[0]
        ax.set_title(f"top motif: {len(motif.windows)} occurrences{shaped}", fontsize="medium")
        for n, (w, dist) in enumerate(zip(motif.windows, motif.distances)):
            ax.plot(
                _shape(T[w : w + m], normalize),
                color="C0",
                linewidth=1.6 if n == 0 else 0.9,
                alpha=1.0 if n < 2 else 0.6,
                linestyle="-" if n == 0 else "--",
                label=f"window {w}" + ("" if n == 0 else f" ({dist:.3f})"),
            )
        ax.set_xlabel("offset in window (distance to the first window)")
    elif run.closest and other is not None:
        w = run.closest[0]
        j = int(run.profile.indices[w])
        ax.set_title(f"closest window to the other series{shaped}", fontsize="medium")
        ax.plot(_shape(T[w : w + m], normalize), color="C0", label=f"window {w}")
        ax.plot(
            _shape(other[j : j + m], normalize),
            color="C1",
            linestyle="--",
            label=f"window {j} of the other series",
        )
        ax.set_xlabel(f"offset in window (distance {float(run.profile.distances[w]):.3f})")
    else:
        ax.set_title("no motif", fontsize="medium")
        return
    ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")


def _discord_panel(ax: Any, T: FloatArray, x: AnyArray, run: Analysis) -> None:
    if not run.discords:
        ax.set_title("no discord", fontsize="medium")
        return
    discord, m = run.discords[0], run.m
    ax.set_title(
        f"top discord in its surroundings: window {discord.window}, "
        f"distance {discord.distance:.3f}",
        fontsize="medium",
    )
    lo, hi = max(0, discord.window - m), min(len(T), discord.window + 2 * m)
    ax.plot(x[lo:hi], T[lo:hi], color="0.3", linewidth=0.8)
    ax.axvspan(
        x[discord.window],
        x[min(discord.window + m, len(T) - 1)],
        color=DISCORD_COLOUR,
        alpha=0.3,
        linewidth=0,
    )


def save_plot(
    path: str,
    T: FloatArray,
    run: Analysis,
    title: str,
    other: FloatArray | None = None,
    times: AnyArray | None = None,
) -> None:
    require_matplotlib()
    # The object interface, without pyplot: no GUI backend and no global state.
    from matplotlib import rc_context
    from matplotlib.figure import Figure

    x = _positions(len(T), times)
    # Concise date labels, which do not run into each other.
    with rc_context({"date.converter": "concise"}):
        fig = Figure(figsize=(WIDTH_INCHES, HEIGHT_INCHES), layout="constrained")
        grid = fig.add_gridspec(3, 2, height_ratios=(3, 2, 2))
        series = fig.add_subplot(grid[0, :])
        _series_panel(series, T, x, run, title)
        _profile_panel(fig.add_subplot(grid[1, :], sharex=series), x, run, times is not None)
        _motif_panel(fig.add_subplot(grid[2, 0]), T, run, other)
        _discord_panel(fig.add_subplot(grid[2, 1]), T, x, run)
        write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=DPI))
