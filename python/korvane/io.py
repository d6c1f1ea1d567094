"""Reading series from .npy, .csv/.txt files or standard input, and writing
profiles to .npy or .csv files."""

from __future__ import annotations

import os
import sys
import tempfile
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

from .arrays import AnyArray, FloatArray

STDIN = "-"

# Cells that stand for a missing value; float() already reads nan and inf.
MISSING_CELLS = frozenset({"", "na", "n/a", "null", "none", "nan"})


class InputError(Exception):
    """Bad input, reported to the user as one line."""


@dataclass(frozen=True)
class Series:
    values: FloatArray  # float64, 1-D
    label: str  # where the values came from, for reports


def _describe(source: str) -> str:
    return "standard input" if source == STDIN else source


def _os_reason(err: OSError) -> str:
    return err.strerror or str(err)


def _parse_cell(cell: str) -> float | None:
    """The cell's value, NaN for a missing value, None when it is text."""
    if cell.lower() in MISSING_CELLS:
        return float("nan")
    try:
        return float(cell)
    except ValueError:
        return None


def _split_rows(text: str) -> list[tuple[int, list[str]]]:
    """Non-empty, non-comment lines split into cells, with line numbers. The
    delimiter is taken from the first line: comma, semicolon, tab, or else
    runs of white space."""
    lines = [(no, line.strip()) for no, line in enumerate(text.splitlines(), 1)]
    lines = [(no, line) for no, line in lines if line and not line.startswith("#")]
    if not lines:
        return []
    first = lines[0][1]
    delimiter = next((d for d in (",", ";", "\t") if d in first), None)
    if delimiter is None:
        return [(no, line.split()) for no, line in lines]
    return [(no, [cell.strip().strip('"') for cell in line.split(delimiter)])
            for no, line in lines]


def _choose_column(column: str | None, header: list[str] | None, width: int,
                   where: str) -> int:
    if column is None:
        if width == 1:
            return 0
        names = ", ".join(header) if header else f"0 to {width - 1}"
        raise InputError(f"{where} has {width} columns ({names}); choose one with --column")
    try:
        index = int(column)
    except ValueError:
        if header is None:
            raise InputError(f"{where} has no header row; choose its column by index "
                             f"(0 to {width - 1})") from None
        if column not in header:
            raise InputError(f"{where} has no column {column!r}; its columns are "
                             f"{', '.join(header)}") from None
        return header.index(column)
    if not -width <= index < width:
        raise InputError(f"{where} has no column {index}; its columns are 0 to {width - 1}")
    return index % width


def parse_text(text: str, column: str | None, where: str) -> FloatArray:
    """One column of delimited text. A first row with a cell that is not a
    number is a header and names the columns."""
    rows = _split_rows(text)
    header = None
    if rows and any(_parse_cell(cell) is None for cell in rows[0][1]):
        header = rows.pop(0)[1]
    if not rows:
        raise InputError(f"{where} holds no numeric data")
    width = len(header) if header is not None else len(rows[0][1])
    index = _choose_column(column, header, width, where)
    values = np.empty(len(rows))
    for k, (no, cells) in enumerate(rows):
        if index >= len(cells):
            raise InputError(f"{where}, line {no}: no column {index} "
                             f"(the line has {len(cells)} cells)")
        value = _parse_cell(cells[index])
        if value is None:
            raise InputError(f"{where}, line {no}: {cells[index]!r} is not a number")
        values[k] = value
    return values


def _load_npy(source: str) -> AnyArray:
    try:
        array = np.load(source, allow_pickle=False)
    except OSError as err:
        raise InputError(f"cannot read {source}: {_os_reason(err)}") from None
    except ValueError as err:
        raise InputError(f"cannot read {source} as a .npy array: {err}") from None
    if not isinstance(array, np.ndarray):
        raise InputError(f"{source} is not a single .npy array")
    if array.size == 0:
        raise InputError(f"{source} holds no numeric data")
    if not (np.issubdtype(array.dtype, np.integer) or np.issubdtype(array.dtype, np.floating)):
        raise InputError(f"{source} holds no numeric data (its values are of type {array.dtype})")
    return array


def _column_of_array(array: AnyArray, column: str | None, where: str) -> FloatArray:
    if array.ndim == 1:
        array = array[:, None]
    if array.ndim != 2:
        raise InputError(f"{where} holds a {array.ndim}-D array; give a 1-D series "
                         "or a 2-D array with one series per column")
    if column is not None:
        try:
            int(column)
        except ValueError:
            raise InputError(f"the columns of {where} have no names; choose one by "
                             "index") from None
    index = _choose_column(column, None, array.shape[1], where)
    return np.ascontiguousarray(array[:, index], dtype=np.float64)


def _read_text(source: str) -> str:
    if source == STDIN:
        try:
            return sys.stdin.read()
        except UnicodeDecodeError:
            raise InputError("standard input is not text") from None
    try:
        with open(source, encoding="utf-8") as f:
            return f.read()
    except OSError as err:
        raise InputError(f"cannot read {source}: {_os_reason(err)}") from None
    except UnicodeDecodeError:
        raise InputError(f"cannot read {source}: not a text file") from None


def read_series(source: str, column: str | None = None) -> Series:
    """A 1-D float64 series from a .npy file, from delimited text in any other
    file, or from standard input ("-")."""
    where = _describe(source)
    if source != STDIN and source.lower().endswith(".npy"):
        values = _column_of_array(_load_npy(source), column, where)
    else:
        values = parse_text(_read_text(source), column, where)
    label = where if column is None else f"{where}, column {column}"
    return Series(values, label)


def read_batch(source: str) -> FloatArray:
    """A 2-D float64 array of equal-length series, one per row, from .npy."""
    array = _load_npy(source)
    if array.ndim != 2:
        raise InputError(f"{source} holds a {array.ndim}-D array; batch needs a 2-D "
                         "array with one series per row")
    return np.ascontiguousarray(array, dtype=np.float64)


def write_atomically(path: str, write: Callable[[str], None]) -> None:
    """Writes through a temporary file beside the target, so that a failure
    never leaves a partial output file."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=".korvane-", suffix=".tmp")
    except OSError as err:
        raise InputError(f"cannot write {path}: {_os_reason(err)}") from None
    os.close(fd)
    # mkstemp makes the file private; give it the mode a plain open() would.
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.chmod(tmp, 0o666 & ~umask)
        write(tmp)
        os.replace(tmp, path)
    except OSError as err:
        raise InputError(f"cannot write {path}: {_os_reason(err)}") from None
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def check_output_path(path: str, suffixes: tuple[str, ...], option: str = "--out") -> None:
    """Checks an output file's name and folder before any work is done, so
    that a run which cannot write its output fails early and prints nothing."""
    if not path.lower().endswith(suffixes):
        raise InputError(f"{option} {path}: the file name must end in {' or '.join(suffixes)}")
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise InputError(f"cannot write {path}: no folder {directory}")
    if os.path.isdir(path):
        raise InputError(f"cannot write {path}: it is a folder")
    if not os.access(directory, os.W_OK):
        raise InputError(f"cannot write {path}: the folder is not writable")


def write_array(path: str, array: FloatArray) -> None:
    """Saves an array as .npy, or a profile as .csv with columns window and
    distance."""
    def save_npy(tmp: str) -> None:
        with open(tmp, "wb") as f:
            np.save(f, array)

    def save_csv(tmp: str) -> None:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("window,distance\n")
            for i, d in enumerate(array.tolist()):
                f.write(f"{i},{d!r}\n")

    write_atomically(path, save_csv if path.lower().endswith(".csv") else save_npy)
