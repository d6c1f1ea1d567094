"""PNG plot of a pan profile: the normalized distances as an image (window
length on the vertical axis, window start on the horizontal one, a colour
bar), above the series on the same horizontal axis. Needs matplotlib (the
`plot` extra)."""

from __future__ import annotations

import numpy as np

from ._arrays import FloatArray
from .io import write_atomically
from .pan import PanProfile
from .plotting import require_matplotlib

WIDTH_INCHES, HEIGHT_INCHES, DPI = 12, 7, 100
# Low distances (close matches) dark, as in the usual pictures of profiles.
COLOUR_MAP = "viridis"
# Past this many window starts the image keeps the lowest value of each of
# this many columns: the close matches are what the picture is for.
IMAGE_COLUMNS = WIDTH_INCHES * DPI


def _columns(image: FloatArray) -> tuple[FloatArray, FloatArray]:
    """The image, reduced to IMAGE_COLUMNS columns of minima when wider, and
    the edges of its columns in window starts."""
    width = image.shape[1]
    if width <= IMAGE_COLUMNS:
        return image, np.arange(width + 1, dtype=np.float64) - 0.5
    starts = np.linspace(0, width, IMAGE_COLUMNS + 1).astype(np.int64)
    filled = np.where(np.isnan(image), np.inf, image)
    reduced: FloatArray = np.minimum.reduceat(filled, starts[:-1], axis=1)
    reduced[np.isinf(reduced)] = np.nan
    return reduced, starts.astype(np.float64) - 0.5


def save_pan_plot(path: str, T: FloatArray, pan: PanProfile, title: str) -> None:
    """Draws `pan.normalized()` above T into the PNG file at `path`. Rows not
    computed and entries past a row's last window are left blank."""
    require_matplotlib("--plot")
    # The object interface, without pyplot: no GUI backend and no global state.
    from matplotlib.figure import Figure

    image, columns = _columns(pan.normalized())
    windows = pan.windows
    fig = Figure(figsize=(WIDTH_INCHES, HEIGHT_INCHES), layout="constrained")
    grid = fig.add_gridspec(2, 1, height_ratios=(3, 1))
    top = fig.add_subplot(grid[0])
    # One band per window length, reaching halfway to its neighbours.
    edges = (
        np.concatenate(([windows[0] - 0.5], (windows[:-1] + windows[1:]) / 2, [windows[-1] + 0.5]))
        if len(windows) > 1
        else np.array([windows[0] - 0.5, windows[0] + 0.5])
    )
    mesh = top.pcolormesh(
        columns,
        edges,
        np.ma.masked_invalid(image),
        cmap=COLOUR_MAP,
        vmin=0.0,
        vmax=1.0,
        shading="flat",
        rasterized=True,
    )
    fig.colorbar(mesh, ax=top, label="distance / sqrt(2 m)")
    top.set_ylabel("window length m")
    top.set_title(title)
    bottom = fig.add_subplot(grid[1], sharex=top)
    bottom.plot(np.arange(len(T)), T, color="0.3", linewidth=0.5)
    bottom.set_ylabel("series")
    bottom.set_xlabel("window start")
    bottom.set_xlim(-0.5, len(T) - 0.5)
    write_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=DPI))
