"""The checkpoint file of a tiled join: which tiles are finished and the
bests merged from them, written atomically, tied to the arguments of the run
by a fingerprint.

The file is an uncompressed .npz archive. A save writes a temporary file
beside it, flushes it to disk and renames it over the old one, so the file
is always either the previous complete state or the new one.
"""

from __future__ import annotations

import hashlib
import os
import tempfile
import time
import zipfile
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from .._arrays import BoolArray, FloatArray

if TYPE_CHECKING:
    from .tiles import TilePlan

_FORMAT = "korvane tile checkpoint 2"
# Files of the first format name the tile size `side`; they are refused with
# a message that says so (a run started afresh rewrites them).
_OLDER_FORMATS = ("korvane tile checkpoint 1",)
# A save is started only when at least this many times the duration of the
# previous save has passed since it, so that saving takes at most about a
# fifth of the client's time however large the profile.
_SAVE_SPACING = 4.0


def fingerprint(
    T: FloatArray, other: FloatArray | None, m: int, normalize: bool, flat: float | BoolArray | None
) -> str:
    """A digest of everything that decides the result: the series, the
    other series of an AB-join, m, the mode and the flat-window rule."""
    digest = hashlib.sha256(_FORMAT.encode())
    digest.update(repr((len(T), None if other is None else len(other), m, normalize)).encode())
    digest.update(np.ascontiguousarray(T).data)
    if other is not None:
        digest.update(np.ascontiguousarray(other).data)
    if flat is None or isinstance(flat, float):
        digest.update(repr(flat).encode())
    else:
        digest.update(np.ascontiguousarray(flat, dtype=bool).data)
    return digest.hexdigest()


@dataclass
class Saved:
    """The state of a run as a checkpoint holds it."""

    tile_size: int
    done: np.ndarray  # numbers of the finished tiles
    arrays: dict[str, np.ndarray]


def _content_digest(
    fingerprint: str, tile_size: int, done: np.ndarray, arrays: dict[str, np.ndarray]
) -> str:
    """A digest of a checkpoint's state, saved with it: a file whose tile
    list or bests were changed after the save no longer matches it."""
    digest = hashlib.sha256(fingerprint.encode())
    digest.update(repr(tile_size).encode())
    digest.update(np.ascontiguousarray(done, dtype=np.int64).data)
    for name in sorted(arrays):
        digest.update(name.encode())
        digest.update(np.ascontiguousarray(arrays[name]).data)
    return digest.hexdigest()


class CheckpointFile:
    """The checkpoint at `path` of the run whose arguments gave `digest`."""

    def __init__(self, path: str | os.PathLike[str], digest: str) -> None:
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(
                f"checkpoint must be a path (str or os.PathLike), not {type(path).__name__}"
            )
        self.path = Path(path)
        self.digest = digest
        directory = self.path.parent
        if not directory.is_dir():
            raise ValueError(f"checkpoint: directory {str(directory)!r} does not exist")
        if self.path.is_dir():
            raise ValueError(f"checkpoint: {str(self.path)!r} is a directory, not a file")
        self._last_save = time.monotonic()
        self._save_seconds = 0.0

    def load(self, layout: dict[str, tuple[int, np.dtype[Any]]]) -> Saved | None:
        """The saved state, or None when there is no file yet. Refuses a file
        of another run, or one that is not a checkpoint of this shape."""
        if not self.path.exists():
            return None
        try:
            with np.load(self.path, allow_pickle=False) as archive:
                contents = {name: archive[name] for name in archive.files}
        except (OSError, ValueError, zipfile.BadZipFile, EOFError) as err:
            raise ValueError(
                f"checkpoint: {str(self.path)!r} is not a korvane checkpoint ({err})"
            ) from None
        if str(contents.get("format", "")) in _OLDER_FORMATS:
            raise ValueError(
                f"checkpoint: {str(self.path)!r} was written by an earlier version "
                "of korvane; remove it to start the run afresh"
            )
        if str(contents.get("format", "")) != _FORMAT:
            raise ValueError(f"checkpoint: {str(self.path)!r} is not a korvane checkpoint")
        if str(contents.get("fingerprint", "")) != self.digest:
            raise ValueError(
                f"checkpoint: {str(self.path)!r} was written by a run with other arguments "
                "(series, other, m, normalize or flat); remove it or choose another path"
            )
        # Shapes: () a number, None any 1-D array.
        expected: dict[str, tuple[tuple[int, ...] | None, np.dtype[Any]]] = {
            "tile_size": ((), np.dtype(np.int64)),
            "done": (None, np.dtype(np.int64)),
            **{name: ((length,), dtype) for name, (length, dtype) in layout.items()},
        }
        for name, (shape, dtype) in expected.items():
            array = contents.get(name)
            if (
                array is None
                or array.dtype != dtype
                or (shape is None and array.ndim != 1)
                or (shape is not None and array.shape != shape)
            ):
                raise ValueError(f"checkpoint: {str(self.path)!r} is damaged ({name})")
        if int(contents["tile_size"]) < 1:
            raise ValueError(f"checkpoint: {str(self.path)!r} is damaged (tile_size)")
        saved = Saved(
            int(contents["tile_size"]), contents["done"], {name: contents[name] for name in layout}
        )
        if str(contents.get("content_digest", "")) != _content_digest(
            self.digest, saved.tile_size, saved.done, saved.arrays
        ):
            raise ValueError(
                f"checkpoint: {str(self.path)!r} is damaged (its contents were changed after "
                "it was saved)"
            )
        return saved

    def check_fits(self, saved: Saved, plan: TilePlan, tile_sizes: Callable[[int], bool]) -> None:
        """Refuses a saved state that the run's plan could not have left: a
        tile size the plan does not choose, tiles it does not have, or bests
        that the finished tiles cannot have given."""

        def refuse(what: str) -> None:
            raise ValueError(f"checkpoint: {str(self.path)!r} does not fit this run ({what})")

        if not tile_sizes(saved.tile_size):
            refuse(f"a tile size of {saved.tile_size}")
        numbers = {plan.number(tile): tile for tile in plan.tiles}
        done = saved.done.tolist()
        if len(set(done)) != len(done) or not set(done) <= numbers.keys():
            refuse("its list of finished tiles")
        row_seen = np.zeros(plan.row_windows, dtype=bool)
        col_seen = np.zeros(plan.col_windows, dtype=bool)
        for number in done:
            tile = numbers[number]
            row_seen[slice(*plan.row_range(tile.row))] = True
            col_seen[slice(*plan.col_range(tile.col))] = True
        # A self-join keeps the right bests of row windows and the left bests
        # of column windows (the same windows); an AB-join the bests of row
        # windows, whose partners are column windows.
        if "right_distances" in saved.arrays:
            checks = [
                ("right_", row_seen, plan.col_windows),
                ("left_", col_seen, plan.row_windows),
            ]
        else:
            checks = [("", row_seen, plan.col_windows)]
        for prefix, seen, partners in checks:
            distances = saved.arrays[prefix + "distances"]
            indices = saved.arrays[prefix + "indices"]
            unmatched = indices == -1
            if (
                np.any((indices < -1) | (indices >= partners))
                or np.any(unmatched != np.isinf(distances))
                or np.any(np.isnan(distances))
                or np.any(distances < 0)
                or np.any(~unmatched & ~seen)
            ):
                refuse(f"its {prefix}bests")

    def save(self, tile_size: int, done: list[int], arrays: dict[str, np.ndarray]) -> None:
        """Replaces the file with this state, atomically."""
        start = time.monotonic()
        contents: dict[str, Any] = {
            "format": np.array(_FORMAT),
            "fingerprint": np.array(self.digest),
            "tile_size": np.array(tile_size),
            "done": np.array(done, dtype=np.int64),
            **arrays,
        }
        contents["content_digest"] = np.array(
            _content_digest(self.digest, tile_size, contents["done"], arrays)
        )
        handle, temporary = tempfile.mkstemp(
            dir=self.path.parent, prefix=self.path.name + ".", suffix=".tmp"
        )
        try:
            with os.fdopen(handle, "wb") as file:
                np.savez(file, **contents)
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, self.path)
        except BaseException:
            os.unlink(temporary)
            raise
        directory = os.open(self.path.parent, os.O_RDONLY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)
        self._last_save = time.monotonic()
        self._save_seconds = self._last_save - start

    def save_is_due(self) -> bool:
        """Whether enough time has passed since the last save for another."""
        return time.monotonic() - self._last_save >= _SAVE_SPACING * self._save_seconds
