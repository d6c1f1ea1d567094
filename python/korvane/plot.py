"""PNG plot of a profile run: the series on top with the motifs and discords
marked, the profile below on the same x axis. Needs matplotlib (the `plot`
extra)."""

from __future__ import annotations

import importlib.util

import numpy as np

from .arrays import FloatArray
from .analysis import Analysis
from .io import InputError, write_atomically

INSTALL_HINT = "pip install 'korvane[plot]'"


def require_matplotlib() -> None:
    if importlib.util.find_spec("matplotlib") is None:
        raise InputError(f"--plot needs matplotlib; install it with: {INSTALL_HINT}")


def save_plot(path: str, T: FloatArray, run: Analysis, title: str) -> None:
    require_matplotlib()
    # The object interface, without pyplot: no GUI backend and no global state.
    from matplotlib.figure import Figure

    fig = Figure(figsize=(12, 5.5), layout="constrained")
    top, bottom = fig.subplots(2, 1, sharex=True, height_ratios=(3, 2))
    x = np.arange(len(T))
    top.plot(x, T, color="0.55", linewidth=0.5)
    for k, motif in enumerate(run.motifs):
        starts = [motif.window]
        if run.self_join and motif.partner is not None:
            starts.append(motif.partner)
        for s in starts:
            top.plot(x[s:s + run.m], T[s:s + run.m], color=f"C{k % 10}", linewidth=1.4,
                     label=f"motif {k + 1}" if s == motif.window else None)
    for k, discord in enumerate(run.discords):
        s = discord.window
        top.axvspan(s, s + run.m, color="red", alpha=0.25 if k == 0 else 0.12, linewidth=0,
                    label="discords" if k == 0 else None)
    top.set_title(title)
    top.set_ylabel("series")
    if run.motifs or run.discords:
        top.legend(loc="upper right", fontsize="small")

    profile_x = np.arange(len(run.profile))
    bottom.plot(profile_x, run.profile, color="black", linewidth=0.6)
    for k, motif in enumerate(run.motifs):
        bottom.plot([motif.window], [motif.distance], "o", color=f"C{k % 10}")
    for discord in run.discords:
        bottom.plot([discord.window], [discord.distance], "v", color="red")
    kind = "z-normalized" if run.normalize else "raw"
    bottom.set_ylabel(f"{kind} distance")
    bottom.set_xlabel("window start")
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=100))
