"""PNG plot of a profile run: the series on top with the motifs and discords
marked, the profile below on the same x axis, and close-ups of the top motif
and the top discord at the bottom. Needs matplotlib (the `plot` extra)."""

from __future__ import annotations

import importlib.util
from typing import Any

import numpy as np

from .analysis import Analysis
from .arrays import FloatArray
from .io import InputError, write_atomically

INSTALL_HINT = "pip install 'korvane[plot]'"


def require_matplotlib() -> None:
    if importlib.util.find_spec("matplotlib") is None:
        raise InputError(f"--plot needs matplotlib; install it with: {INSTALL_HINT}")


def _shape(window: FloatArray, normalize: bool) -> FloatArray:
    """A window as the distance sees it: z-normalized, or as it is."""
    if not normalize:
        return window
    mean, std = float(window.mean()), float(window.std())
    return (window - mean) / (std if std > 0 else 1.0)


def _series_panel(ax: Any, T: FloatArray, run: Analysis, title: str) -> None:
    x = np.arange(len(T))
    ax.plot(x, T, color="0.6", linewidth=0.5)
    for k, motif in enumerate(run.motifs):
        starts = [motif.window]
        if run.self_join and motif.partner is not None:
            starts.append(motif.partner)
        for s in starts:
            ax.plot(x[s:s + run.m], T[s:s + run.m], color=f"C{k % 10}", linewidth=1.2,
                    label=f"motif {k + 1}" if s == motif.window else None)
    for k, discord in enumerate(run.discords):
        ax.axvspan(discord.window, discord.window + run.m, color="red", linewidth=0,
                   alpha=0.3 if k == 0 else 0.15, label="discords" if k == 0 else None)
    ax.set_title(title)
    ax.set_ylabel("series")
    if run.motifs or run.discords:
        ax.legend(loc="upper right", fontsize="small")


def _profile_panel(ax: Any, run: Analysis) -> None:
    ax.plot(np.arange(len(run.profile)), run.profile, color="black", linewidth=0.6)
    for k, motif in enumerate(run.motifs):
        ax.plot([motif.window], [motif.distance], "o", color=f"C{k % 10}")
    for discord in run.discords:
        ax.plot([discord.window], [discord.distance], "v", color="red")
    ax.set_ylabel(("z-normalized" if run.normalize else "raw") + " distance")
    ax.set_xlabel("window start")


def _motif_panel(ax: Any, T: FloatArray, run: Analysis, other: FloatArray | None) -> None:
    ax.set_title("top motif" + (", z-normalized" if run.normalize else ""), fontsize="medium")
    if not run.motifs:
        return
    motif, m = run.motifs[0], run.m
    ax.plot(_shape(T[motif.window:motif.window + m], run.normalize), color="C0",
            label=f"window {motif.window}")
    if motif.partner is not None:
        source = T if other is None else other
        where = "" if other is None else " of the other series"
        ax.plot(_shape(source[motif.partner:motif.partner + m], run.normalize), color="C1",
                linestyle="--", label=f"window {motif.partner}{where}")
    ax.legend(loc="upper right", fontsize="small")
    ax.set_xlabel(f"offset in window (distance {motif.distance:.3f})")


def _discord_panel(ax: Any, T: FloatArray, run: Analysis) -> None:
    ax.set_title("top discord in its surroundings", fontsize="medium")
    if not run.discords:
        return
    discord, m = run.discords[0], run.m
    lo, hi = max(0, discord.window - m), min(len(T), discord.window + 2 * m)
    ax.plot(np.arange(lo, hi), T[lo:hi], color="0.3", linewidth=0.8)
    ax.axvspan(discord.window, discord.window + m, color="red", alpha=0.3, linewidth=0)
    ax.set_xlabel(f"position (window {discord.window}, distance {discord.distance:.3f})")


def save_plot(path: str, T: FloatArray, run: Analysis, title: str,
              other: FloatArray | None = None) -> None:
    require_matplotlib()
    # The object interface, without pyplot: no GUI backend and no global state.
    from matplotlib.figure import Figure

    fig = Figure(figsize=(12, 8), layout="constrained")
    grid = fig.add_gridspec(3, 2, height_ratios=(3, 2, 2))
    series = fig.add_subplot(grid[0, :])
    _series_panel(series, T, run, title)
    _profile_panel(fig.add_subplot(grid[1, :], sharex=series), run)
    _motif_panel(fig.add_subplot(grid[2, 0]), T, run, other)
    _discord_panel(fig.add_subplot(grid[2, 1]), T, run)
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=100))
