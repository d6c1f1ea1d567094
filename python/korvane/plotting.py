"""Pictures of a matrix profile: the series on top with the findings marked
(each motif's occurrences in a colour of their own, discords shaded red,
regime changes as vertical lines), the profile below on the same axis, and
close-ups of the top motif and the top discord at the bottom. Long series
are drawn as a min/max envelope per pixel column.

`plot` returns the drawing as a matplotlib Figure; the command line's
`--plot` saves the same drawing as a PNG. Needs matplotlib (the `plot`
extra)."""

from __future__ import annotations

import functools
import io
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from . import _arguments
from ._arrays import AnyArray, FloatArray
from .findings import Discord, Motif
from .io import write_atomically

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure
    from matplotlib.gridspec import SubplotSpec

    from .cli.run import Analysis

INSTALL_HINT = "pip install 'korvane[plot]'"
WIDTH_INCHES, HEIGHT_INCHES, DPI = 12, 8, 100
# Past this many points a line would fill its panel solid: draw the lowest
# and highest value of each pixel column instead.
ENVELOPE_FROM = 200_000
ENVELOPE_COLUMNS = WIDTH_INCHES * DPI
DISCORD_COLOUR = "red"
# A close-up panel is half the figure wide: at most this many tick labels
# along its time axis, so that long labels never run together.
CLOSE_UP_TICKS = 4


def require_matplotlib(what: str) -> None:
    """Raises ImportError naming the `plot` extra unless matplotlib imports."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError(f"{what} needs matplotlib; install it with: {INSTALL_HINT}") from None


@dataclass(frozen=True)
class _Findings:
    """What the drawing marks. `closest` (AB-joins, from the command line) are
    the windows the other series comes closest to, drawn like motifs."""

    motifs: Sequence[Motif] = ()
    discords: Sequence[Discord] = ()
    regime_changes: AnyArray | None = None
    closest: Sequence[int] = ()


def _shape(window: FloatArray, normalize: bool) -> FloatArray:
    """A window as the distance sees it: z-normalized, or as it is."""
    if not normalize:
        return window
    mean, std = float(window.mean()), float(window.std())
    return (window - mean) / (std if std > 0 else 1.0)


def _line(ax: Axes, x: AnyArray, y: FloatArray, colour: str, width: float) -> None:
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


def _regime_lines(ax: Axes, x: AnyArray, found: _Findings, label: bool) -> None:
    if found.regime_changes is None:
        return
    for k, p in enumerate(found.regime_changes.tolist()):
        ax.axvline(
            x[p],
            color="black",
            linestyle="--",
            linewidth=1.0,
            label="regime change" if label and k == 0 else None,
        )


def _series_panel(
    ax: Axes, T: FloatArray, x: AnyArray, m: int, found: _Findings, title: str
) -> None:
    _line(ax, x, T, "0.6", 0.5)
    last = len(T) - 1
    for k, motif in enumerate(found.motifs):
        colour = f"C{k % 10}"
        for n, s in enumerate(motif.windows):
            ax.plot(
                x[s : s + m],
                T[s : s + m],
                color=colour,
                linewidth=1.4,
                label=f"motif {k + 1} ({len(motif.windows)} occurrences)" if n == 0 else None,
            )
    for k, w in enumerate(found.closest):
        ax.plot(
            x[w : w + m],
            T[w : w + m],
            color=f"C{k % 10}",
            linewidth=1.4,
            label=f"closest to the other series {k + 1}",
        )
    for k, discord in enumerate(found.discords):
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
    _regime_lines(ax, x, found, label=True)
    ax.set_title(title)
    ax.set_ylabel("series")
    if ax.get_legend_handles_labels()[0]:
        ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")


def _profile_panel(
    ax: Axes, x: AnyArray, mp: Any, found: _Findings, has_times: bool, approximate: bool = False
) -> None:
    d = mp.distances
    _line(ax, x[: len(d)], d, "black", 0.6)
    for k, motif in enumerate(found.motifs):
        pair = list(motif.windows[:2])
        ax.plot(x[pair], d[pair], "o", color=f"C{k % 10}")
    for discord in found.discords:
        ax.plot([x[discord.window]], [discord.distance], "v", color=DISCORD_COLOUR)
    _regime_lines(ax, x, found, label=False)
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
    ax.set_ylabel(
        ("approximate " if approximate else "")
        + ("z-normalized" if mp.normalize else "raw")
        + " distance"
    )
    ax.set_xlabel("time of the window's first value" if has_times else "window start")


def _motif_panel(
    ax: Axes, T: FloatArray, mp: Any, found: _Findings, other: FloatArray | None
) -> None:
    m, normalize = mp.m, mp.normalize
    shaped = ", z-normalized" if normalize else ""
    if found.motifs:
        motif = found.motifs[0]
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
    elif found.closest and other is not None:
        w = found.closest[0]
        j = int(mp.indices[w])
        ax.set_title(f"closest window to the other series{shaped}", fontsize="medium")
        ax.plot(_shape(T[w : w + m], normalize), color="C0", label=f"window {w}")
        ax.plot(
            _shape(other[j : j + m], normalize),
            color="C1",
            linestyle="--",
            label=f"window {j} of the other series",
        )
        ax.set_xlabel(f"offset in window (distance {float(mp.distances[w]):.3f})")
    else:
        ax.set_title("no motif", fontsize="medium")
        ax.set_axis_off()
        return
    ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")


def _discord_panel(ax: Axes, T: FloatArray, x: AnyArray, m: int, found: _Findings) -> None:
    if not found.discords:
        ax.set_title("no discord", fontsize="medium")
        ax.set_axis_off()
        return
    discord = found.discords[0]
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
    _few_ticks(ax, x)


def _few_ticks(ax: Axes, x: AnyArray) -> None:
    """At most CLOSE_UP_TICKS labels on the x axis: concise dates for times,
    numbers with a common offset otherwise."""
    from matplotlib.dates import AutoDateLocator, ConciseDateFormatter
    from matplotlib.ticker import MaxNLocator

    if np.issubdtype(np.asarray(x).dtype, np.datetime64):
        locator = AutoDateLocator(minticks=2, maxticks=CLOSE_UP_TICKS)  # type: ignore[no-untyped-call]
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(ConciseDateFormatter(locator))  # type: ignore[no-untyped-call]
    else:
        ax.xaxis.set_major_locator(MaxNLocator(nbins=CLOSE_UP_TICKS))


def _draw(
    fig: Figure,
    grid_of: Any,
    T: FloatArray,
    mp: Any,
    found: _Findings,
    title: str,
    times: AnyArray | None,
    other: FloatArray | None = None,
    approximate: bool = False,
) -> None:
    """The drawing, in the grid that grid_of(rows, columns, height_ratios)
    makes: the series and the profile, then (when there is a motif, a
    closest window or a discord to show) their close-ups."""
    x = np.arange(len(T)) if times is None else times
    close_ups = bool(found.motifs or found.closest or found.discords)
    grid = grid_of(3, 2, (3, 2, 2)) if close_ups else grid_of(2, 1, (3, 2))
    series = fig.add_subplot(grid[0, :])
    _series_panel(series, T, x, mp.m, found, title)
    _profile_panel(
        fig.add_subplot(grid[1, :], sharex=series), x, mp, found, times is not None, approximate
    )
    if close_ups:
        _motif_panel(fig.add_subplot(grid[2, 0]), T, mp, found, other)
        _discord_panel(fig.add_subplot(grid[2, 1]), T, x, mp.m, found)


@functools.cache
def _shown_figure_class() -> type[Figure]:
    """Figure, shown as a PNG where IPython displays it (a notebook cell
    ending in korvane.plot(...)) whether or not pyplot was ever imported."""
    from matplotlib.figure import Figure

    class ShownFigure(Figure):
        def _repr_png_(self) -> bytes:
            png = io.BytesIO()
            self.savefig(png, format="png", dpi=DPI)
            return png.getvalue()

    return ShownFigure


def _figure(draw: Any, place: tuple[Axes, Figure, SubplotSpec] | None = None) -> Figure:
    """A new Figure, or the figure of an Axes with the drawing in its place
    (the Axes, its figure and its grid cell), with `draw(fig, grid_of)`
    drawn into it."""
    # The object interface, without pyplot: no GUI backend and no global state.
    from matplotlib import rc_context

    # Concise date labels, which do not run into each other.
    with rc_context({"date.converter": "concise"}):
        if place is None:
            fig = _shown_figure_class()(figsize=(WIDTH_INCHES, HEIGHT_INCHES), layout="constrained")

            def grid_of(rows: int, columns: int, heights: tuple[int, ...]) -> Any:
                return fig.add_gridspec(rows, columns, height_ratios=heights)
        else:
            ax, fig, cell = place
            ax.remove()

            def grid_of(rows: int, columns: int, heights: tuple[int, ...]) -> Any:
                return cell.subgridspec(rows, columns, height_ratios=heights)

        draw(fig, grid_of)
    return fig


def _times_argument(times: ArrayLike | None, n: int) -> AnyArray | None:
    if times is None:
        return None
    values = np.asarray(times)
    if values.shape != (n,):
        raise ValueError(
            f"times must hold one time per value of T: shape ({n},), not {values.shape}"
        )
    return values


def _regimes_argument(regimes: ArrayLike | None, windows: int) -> AnyArray | None:
    if regimes is None:
        return None
    positions = np.asarray(regimes)
    if positions.ndim != 1 or (positions.size and positions.dtype.kind not in "iu"):
        raise TypeError(
            "regimes must be a 1-D array of window positions (the first array "
            "korvane.regimes returns)"
        )
    if positions.size and not (0 <= positions.min() and positions.max() < windows):
        raise ValueError(f"regimes must hold window positions from 0 to {windows - 1}")
    return positions.astype(np.int64)


def _findings_argument(items: Any, kind: type, name: str, windows: int) -> tuple[Any, ...]:
    found = () if items is None else tuple(items)
    for item in found:
        if isinstance(item, kind) and isinstance(item, Motif):
            starts: tuple[int, ...] = item.windows
        elif isinstance(item, kind) and isinstance(item, Discord):
            starts = (item.window,)
        else:
            raise TypeError(
                f"{name} must hold korvane.{kind.__name__} items, not {type(item).__name__}"
            )
        if not all(0 <= w < windows for w in starts):
            raise ValueError(
                f"{name} holds a window outside the profile's "
                f"{windows} windows: is it from another series?"
            )
    return found


def _axes_argument(ax: Any) -> tuple[Axes, Figure, SubplotSpec]:
    """An Axes with its figure and grid cell: where the drawing goes."""
    from matplotlib.axes import Axes

    cell = ax.get_subplotspec() if isinstance(ax, Axes) else None
    fig = ax.get_figure(root=True) if isinstance(ax, Axes) else None
    if cell is None or fig is None:
        raise TypeError(
            "ax must be a matplotlib Axes laid out on a grid (as "
            "Figure.subplots or pyplot.subplots make)"
        )
    return ax, fig, cell


def plot(
    mp: Any,
    T: ArrayLike,
    motifs: Sequence[Motif] | None = None,
    discords: Sequence[Discord] | None = None,
    regimes: ArrayLike | None = None,
    times: ArrayLike | None = None,
    ax: Axes | None = None,
) -> Figure:
    """Draw a series and its matrix profile, with the findings marked.

    The drawing the command line's ``--plot`` makes: the series on top, each
    motif's occurrences in a colour of their own, the discords shaded red and
    the regime changes as dashed vertical lines; the profile below it on the
    same axis (gaps are windows without a usable neighbour); and, when there are
    motifs or discords, close-ups of the top motif's occurrences (z-normalized
    when the distances are) and of the top discord in its surroundings. Past
    200,000 values, the series and the profile are drawn as a min/max envelope
    per pixel column.

    Parameters
    ----------
    mp : MatrixProfile
        The profile of `T`.
    T : array_like
        The series.
    motifs : sequence of Motif, optional
        Motifs to mark, as `motifs` returns them.
    discords : sequence of Discord, optional
        Discords to mark, as `discords` returns them.
    regimes : array_like of int, optional
        Window positions of regime changes: the first array `regimes` returns.
    times : array_like, optional
        One time per value of `T` (numpy datetime64 or numbers) for the
        horizontal axis, instead of positions.
    ax : matplotlib.axes.Axes, optional
        Draw in the place of this Axes of an existing figure (it is removed
        and its area divided among the panels), instead of in a new figure.

    Returns
    -------
    matplotlib.figure.Figure
        A new figure (shown inline by a notebook), or the figure of `ax`.

    Raises
    ------
    ImportError
        If matplotlib is not installed (the ``plot`` extra).
    TypeError
        If `mp` is not a MatrixProfile, a finding is of the wrong kind, or `ax`
        is not an Axes laid out on a grid.
    ValueError
        If `T` is not the series of `mp`, a finding or regime change lies
        outside the profile, or `times` does not hold one time per value.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> T = np.random.default_rng(0).standard_normal(1000).cumsum()
    >>> T[700:750] = T[200:250] + 3.0        # one shape twice, the copy raised
    >>> import os
    >>> import tempfile
    >>> mp = korvane.matrix_profile(T, 50)
    >>> fig = korvane.plot(mp, T, motifs=korvane.motifs(mp, T), discords=korvane.discords(mp))
    >>> [ax.get_ylabel() for ax in fig.axes[:2]]
    ['series', 'z-normalized distance']
    >>> fig.savefig(os.path.join(tempfile.mkdtemp(), "profile.png"))
    """
    require_matplotlib("korvane.plot")
    mp = _arguments.profile(mp)
    series = _arguments.series(T, "T")
    if len(series) - mp.m + 1 != len(mp):
        raise ValueError(
            f"T has {len(series)} values, but mp is the profile of a series of "
            f"{len(mp) + mp.m - 1} values"
        )
    found = _Findings(
        motifs=_findings_argument(motifs, Motif, "motifs", len(mp)),
        discords=_findings_argument(discords, Discord, "discords", len(mp)),
        regime_changes=_regimes_argument(regimes, len(mp)),
    )
    x = _times_argument(times, len(series))
    place = None if ax is None else _axes_argument(ax)
    join = "self-join" if mp.self_join else "AB-join"
    distance = "z-normalized" if mp.normalize else "raw"
    title = f"matrix profile, m = {mp.m} ({join}, {distance} distances)"
    return _figure(lambda fig, grid_of: _draw(fig, grid_of, series, mp, found, title, x), place)


def profile_figure(
    T: FloatArray,
    run: Analysis,
    title: str,
    other: FloatArray | None = None,
    times: AnyArray | None = None,
) -> Figure:
    """The drawing of a command-line run, as a Figure; the title says when the
    profile is approximate."""
    require_matplotlib("--plot")
    found = _Findings(
        motifs=run.motifs,
        discords=run.discords,
        regime_changes=run.regime_changes,
        closest=run.closest,
    )
    approximate = run.fraction_done is not None
    if approximate:
        title = f"{title}, approximate profile ({run.fraction_done:.1%} of the pairs compared)"
    return _figure(
        lambda fig, grid_of: _draw(
            fig, grid_of, T, run.profile, found, title, times, other, approximate
        )
    )


def save_plot(
    path: str,
    T: FloatArray,
    run: Analysis,
    title: str,
    other: FloatArray | None = None,
    times: AnyArray | None = None,
) -> None:
    """The command line's --plot: the drawing of a run, as a PNG at path."""
    fig = profile_figure(T, run, title, other, times)
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=DPI))


def save_snippets_plot(
    path: str,
    T: FloatArray,
    found: list[Any],
    m: int,
    title: str,
    times: AnyArray | None = None,
) -> None:
    """The series with the stretches of window starts each snippet represents
    in its colour, the snippets' MPdist profiles below, and the snippets
    themselves."""
    require_matplotlib("--plot")
    from matplotlib.ticker import MaxNLocator

    x = np.arange(len(T)) if times is None else times

    def draw(fig: Figure, grid_of: Any) -> None:
        grid = grid_of(3, len(found), (3, 2, 2))
        series = fig.add_subplot(grid[0, :])
        _line(series, x, T, "0.6", 0.5)
        profiles = fig.add_subplot(grid[1, :], sharex=series)
        for k, snippet in enumerate(found):
            colour = f"C{k % 10}"
            for n, (start, stop) in enumerate(snippet.regimes.tolist()):
                series.axvspan(
                    x[start],
                    x[min(stop, len(T) - 1)],
                    color=colour,
                    alpha=0.15,
                    linewidth=0,
                    label=f"snippet {k + 1}: {snippet.fraction:.0%}" if n == 0 else None,
                )
            _line(profiles, x[: len(snippet.profile)], snippet.profile, colour, 0.8)
            shape = fig.add_subplot(grid[2, k])
            shape.plot(T[snippet.window : snippet.window + m], color=colour)
            shape.set_title(f"snippet {k + 1}: window {snippet.window}", fontsize="medium")
            shape.xaxis.set_major_locator(MaxNLocator(nbins=CLOSE_UP_TICKS))
        series.set_title(title)
        series.set_ylabel("series")
        series.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")
        profiles.set_ylabel("MPdist")
        profiles.set_xlabel(
            "time of the window's first value" if times is not None else "window start"
        )

    fig = _figure(draw)
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=DPI))
