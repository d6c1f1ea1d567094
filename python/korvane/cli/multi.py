"""The command line's multi-dimensional profile: `korvane profile SERIES
--columns a,b,c` (or `--columns all`) profiles those columns together and
reports the multi-dimensional motifs and discords with their channels;
`--plot` draws each channel with every motif's occurrences marked on the
channels the motif uses."""

from __future__ import annotations

import json
from dataclasses import dataclass

import numpy as np

from .._arrays import FloatArray
from ..io import STDIN, InputError, read_columns, write_atomically
from ..multi import MultiMotif, MultiProfile, multi_motifs, multi_profile, subspace
from ..plotting import DPI, require_matplotlib
from ..search import spread_out


@dataclass(frozen=True)
class MultiDiscord:
    """A window far from every other even on its best-matching channel (the
    highest P_1), its neighbour, and the channels, farthest first."""

    window: int
    distance: float
    neighbour: int
    channels: tuple[int, ...]


@dataclass(frozen=True)
class MultiRun:
    names: list[str]
    T: FloatArray
    profile: MultiProfile
    motifs: list[MultiMotif]
    discords: list[MultiDiscord]


def parse_columns(text: str) -> list[str] | None:
    """The columns of --columns: names or indices separated by commas, or
    None for `all`."""
    if text.strip().lower() == "all":
        return None
    names = [name.strip() for name in text.split(",")]
    if not all(names):
        raise InputError(f"--columns: an empty column name in {text!r}")
    if len(set(names)) != len(names):
        raise InputError(f"--columns: a column is listed twice in {text!r}")
    return names


def run_multi(
    source: str, columns: str, time_column: str | None, m: int, raw: bool, top: int, progress: bool
) -> MultiRun:
    if source == STDIN:
        raise InputError("--columns reads a file; standard input holds one column")
    names, T = read_columns(source, parse_columns(columns), time_column)
    if len(names) < 2:
        raise InputError(
            "--columns needs at least two columns; a single column is a "
            "one-dimensional profile (use --column)"
        )
    if m > T.shape[1]:
        raise InputError(f"-m {m} is longer than the {T.shape[1]} values of the columns")
    mp = multi_profile(T, m, normalize=not raw, progress=progress)
    motifs = multi_motifs(mp, T, k=top)
    P, I = mp.distances[0], mp.indices[0]
    usable = np.flatnonzero(np.isfinite(P) & (I >= 0))
    order = usable[np.argsort(-P[usable], kind="stable")]
    discords = [
        MultiDiscord(
            w,
            float(P[w]),
            int(I[w]),
            tuple(subspace(T, m, w, int(I[w]), T.shape[0], discords=True, normalize=not raw)),
        )
        for w in spread_out(order, m, top, len(P))
    ]
    return MultiRun(names, T, mp, motifs, discords)


def _channels(run: MultiRun, channels: tuple[int, ...]) -> str:
    return ", ".join(run.names[c] for c in channels)


def format_multi_report(run: MultiRun, label: str) -> str:
    mp = run.profile
    lines = [
        f"Multi-dimensional profile of {label}: {len(run.names)} channels "
        f"({', '.join(run.names)}), {run.T.shape[1]} values, m = {mp.m}, "
        f"{'z-normalized' if mp.normalize else 'raw'} distances",
        "",
        "Top motifs: the pair, then further occurrences; mean distances over the "
        "motif's channels to its first window" + ("" if run.motifs else ": none"),
    ]
    for k, motif in enumerate(run.motifs, 1):
        lines.append(f"  motif {k} in {_channels(run, motif.dimensions)}")
        lines += [
            f"    window {w:>8}  distance {d:.4f}" for w, d in zip(motif.windows, motif.distances)
        ]
    lines += [
        "",
        "Top discords (highest distance on the best-matching channel); channels "
        "farthest first" + ("" if run.discords else ": none"),
    ]
    lines += [
        f"  window {d.window:>8}  distance {d.distance:.4f}  neighbour {d.neighbour:>8}"
        f"  channels {_channels(run, d.channels)}"
        for d in run.discords
    ]
    return "\n".join(lines)


def multi_report_json(run: MultiRun, label: str) -> str:
    return json.dumps(
        {
            "series": label,
            "channels": run.names,
            "m": run.profile.m,
            "normalize": run.profile.normalize,
            "motifs": [
                {
                    "windows": list(motif.windows),
                    "distances": list(motif.distances),
                    "channels": [run.names[c] for c in motif.dimensions],
                }
                for motif in run.motifs
            ],
            "discords": [
                {
                    "window": d.window,
                    "distance": d.distance,
                    "neighbour": d.neighbour,
                    "channels": [run.names[c] for c in d.channels],
                }
                for d in run.discords
            ],
        },
        indent=2,
    )


def save_multi_plot(path: str, run: MultiRun, title: str) -> None:
    """Each channel in a panel of its own; every motif's occurrences drawn
    in the motif's colour on the channels it uses, discords shaded red on
    every channel."""
    require_matplotlib("--plot")
    from matplotlib.figure import Figure

    d, n = run.T.shape
    m = run.profile.m
    fig = Figure(figsize=(12, 1.6 * d + 1), dpi=DPI, layout="constrained")
    axes = fig.subplots(d, 1, sharex=True, squeeze=False)[:, 0]
    x = np.arange(n)
    for c, ax in enumerate(axes):
        ax.plot(x, run.T[c], color="0.55", linewidth=0.6)
        ax.set_ylabel(run.names[c])
        for k, motif in enumerate(run.motifs):
            if c not in motif.dimensions:
                continue
            for w in motif.windows:
                ax.plot(
                    x[w : w + m],
                    run.T[c, w : w + m],
                    color=f"C{k % 10}",
                    linewidth=1.4,
                    label=f"motif {k + 1}" if w == motif.windows[0] else None,
                )
        for discord in run.discords:
            ax.axvspan(discord.window, discord.window + m, color="red", alpha=0.15)
        if any(c in motif.dimensions for motif in run.motifs):
            ax.legend(loc="upper right", fontsize="small")
    axes[0].set_title(title)
    axes[-1].set_xlabel("window start")
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=DPI))
