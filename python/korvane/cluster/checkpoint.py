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
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from .._arrays import BoolArray, FloatArray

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
        return Saved(
            int(contents["tile_size"]), contents["done"], {name: contents[name] for name in layout}
        )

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
