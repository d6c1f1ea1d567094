"""Reading series from files or standard input, and writing profiles.

Delimited text (CSV, TSV, blank-separated; also compressed as .gz, .bz2, .xz
or .zip) and Parquet are read by pandas (Parquet through pyarrow): the `io`
extra. NumPy's .npy and .npz need nothing more than NumPy.
"""

from __future__ import annotations

import bz2
import codecs
import gzip
import io
import lzma
import os
import sys
import tempfile
import zipfile
from collections.abc import Callable
from dataclasses import dataclass
from typing import IO, TYPE_CHECKING, Any

import numpy as np

from ._arrays import AnyArray, FloatArray

if TYPE_CHECKING:
    import pandas as pd

STDIN = "-"
INSTALL_HINT = "pip install 'korvane[io]'"

COMPRESSED = (".gz", ".bz2", ".xz", ".zip")
PARQUET = (".parquet", ".pq")
# How much of a text file is looked at to choose its separator and header.
SAMPLE_BYTES = 1 << 16
# Headers that name a time column: with one other column, that one holds
# the values and --column may be left out.
TIME_HEADERS = frozenset({"time", "times", "timestamp", "date", "datetime", "t"})
# Cells that stand for a missing value, as pandas reads them by default.
MISSING_CELLS = frozenset(
    {
        "",
        "#n/a",
        "#n/a n/a",
        "#na",
        "-1.#ind",
        "-1.#qnan",
        "-nan",
        "1.#ind",
        "1.#qnan",
        "<na>",
        "n/a",
        "na",
        "null",
        "nan",
        "none",
    }
)


class InputError(ValueError):
    """Input that cannot be read as asked; the message is one line that names
    the source."""


@dataclass(frozen=True)
class Series:
    """A series as `read_series` reads it from a file.

    Attributes
    ----------
    values : numpy.ndarray of float64
        The values, 1-D; missing cells are NaN.
    times : numpy.ndarray or None
        None, or one time per value from the time column: numpy datetime64
        timestamps, or numbers.

    Examples
    --------
    >>> import numpy as np
    >>> import korvane
    >>> series = korvane.Series(values=np.array([1.0, 2.0, 3.0]))
    >>> series.times is None
    True
    """

    values: FloatArray
    times: AnyArray | None = None


def describe(source: str) -> str:
    return "standard input" if source == STDIN else source


def _os_reason(err: OSError) -> str:
    return err.strerror or str(err)


def _pandas() -> Any:
    try:
        import pandas
    except ImportError:
        raise InputError(
            f"reading text and Parquet files needs pandas and pyarrow; install "
            f"them with: {INSTALL_HINT}"
        ) from None
    return pandas


def _open_text_bytes(source: str) -> io.BufferedIOBase | IO[bytes]:
    """The file's bytes, decompressed as its name's ending says."""
    compression = os.path.splitext(source.lower())[1]
    if compression == ".gz":
        return gzip.open(source, "rb")
    if compression == ".bz2":
        return bz2.open(source, "rb")
    if compression == ".xz":
        return lzma.open(source, "rb")
    if compression == ".zip":
        archive = zipfile.ZipFile(source)
        names = [n for n in archive.namelist() if not n.endswith("/")]
        if len(names) != 1:
            raise InputError(f"{source} must hold exactly one file (it holds {len(names)})")
        return archive.open(names[0])
    return open(source, "rb")


def _sample_lines(source: str, data: bytes | None, where: str) -> tuple[list[str], bool]:
    """The first lines of text that hold data (neither blank nor comments),
    and whether they are all the file holds. The sample is at least
    SAMPLE_BYTES long and grows until it holds one whole line of data, so
    that a file of one long line is read, not mistaken for an empty one."""
    try:
        stream = io.BytesIO(data) if data is not None else _open_text_bytes(source)
        with stream:
            chunks = [stream.read(SAMPLE_BYTES)]
            at_end = len(chunks[0]) < SAMPLE_BYTES
            while not at_end and not _data_lines(b"".join(chunks).split(b"\n")[:-1]):
                # Read on to the next line break before looking again.
                while not at_end:
                    chunks.append(stream.read(SAMPLE_BYTES))
                    at_end = len(chunks[-1]) < SAMPLE_BYTES
                    if b"\n" in chunks[-1]:
                        break
            head = b"".join(chunks)
        text = codecs.getincrementaldecoder("utf-8")().decode(head, final=at_end)
    except UnicodeDecodeError:
        raise InputError(f"cannot read {where}: not a text file") from None
    except (OSError, EOFError, lzma.LZMAError, zipfile.BadZipFile) as err:
        reason = _os_reason(err) if isinstance(err, OSError) else str(err)
        raise InputError(f"cannot read {where}: {reason}") from None
    lines = text.splitlines()
    if not at_end:
        lines = lines[:-1]  # may be cut short
    return _data_lines(lines), at_end


def _data_lines(lines: list[Any]) -> list[Any]:
    """The lines (text or bytes) that are neither blank nor comments."""
    comment = "#" if lines and isinstance(lines[0], str) else b"#"
    return [line for line in lines if line.strip() and not line.lstrip().startswith(comment)]


def _is_number(cell: str, decimal: str) -> bool:
    cell = cell.strip().strip('"')
    if cell.lower() in MISSING_CELLS:
        return True
    try:
        float(cell.replace(decimal, "."))
    except ValueError:
        return False
    return True


@dataclass(frozen=True)
class _TextLayout:
    separator: str  # a regular expression for blank-separated text
    decimal: str
    header: bool


def _text_layout(lines: list[str]) -> _TextLayout:
    """The separator is taken from the first line: semicolon, tab, comma, or
    else runs of blanks. Decimal commas go with any separator but the comma.
    A first line with a cell that is not a number is a header."""
    first = lines[0]
    separator = next((s for s in (";", "\t", ",") if s in first), r"\s+")
    decimal = "," if separator != "," and any("," in line for line in lines[1:] or lines) else "."
    if len(first) > SAMPLE_BYTES:
        # A line this long is data unless a cell is text; the parser checks
        # its cells much faster than one at a time.
        column = _line_cells(first, separator, decimal)
        pandas = _pandas()
        header = bool((pandas.to_numeric(column, errors="coerce").isna() & column.notna()).any())
        return _TextLayout(separator, decimal, header)
    cells = first.split() if separator == r"\s+" else first.split(separator)
    header = not all(_is_number(cell, decimal) for cell in cells)
    return _TextLayout(separator, decimal, header)


def _line_of_row(source: str, data: bytes | None, layout: _TextLayout, row: int) -> int:
    """The line number of data row `row` (from 0), for error messages."""
    stream = io.BytesIO(data) if data is not None else _open_text_bytes(source)
    seen = -1 if layout.header else 0
    with stream:
        for number, line in enumerate(stream, 1):
            if line.strip() and not line.lstrip().startswith(b"#"):
                if seen == row:
                    return number
                seen += 1
    return 0


def _read_text(
    source: str, where: str, whole_row: bool = False
) -> tuple[pd.DataFrame, Callable[[int], int], bool]:
    """The table in a text file, a function from data row to line number, and
    whether the columns have names (a header row).

    whole_row: a file whose only line of data holds several numbers is one
    series written across, read as a table of one column."""
    pandas = _pandas()
    data = None
    if source == STDIN:
        data = sys.stdin.buffer.read()
    lines, at_end = _sample_lines(source, data, where)
    if not lines:
        raise InputError(f"{where} holds no numeric data")
    layout = _text_layout(lines)
    if whole_row and at_end and len(lines) == 1 and not layout.header:
        line = _line_of_row(source, data, layout, 0)
        return _row_as_column(lines[0], layout, where, line), lambda row: line, False
    try:
        table = pandas.read_csv(
            io.BytesIO(data) if data is not None else source,
            sep=layout.separator,
            decimal=layout.decimal,
            header=0 if layout.header else None,
            comment="#",
            skipinitialspace=True,
            compression="infer",
            encoding="utf-8",
        )
    except (pandas.errors.ParserError, pandas.errors.EmptyDataError, ValueError) as err:
        raise InputError(f"cannot read {where}: {str(err).strip().splitlines()[0]}") from None
    except OSError as err:
        raise InputError(f"cannot read {where}: {_os_reason(err)}") from None
    if not layout.header:
        table.columns = [str(k) for k in range(table.shape[1])]
    return table, lambda row: _line_of_row(source, data, layout, row), layout.header


def _line_cells(line: str, separator: str, decimal: str) -> pd.Series:
    """The cells of one line of text as numbers, parsed as a column by the
    same parser as the tables; a column of objects when a cell is not a
    number."""
    pandas = _pandas()
    # One cell a line; the separator no longer occurs in them, so it serves
    # the parser as a separator that never splits a cell.
    if separator == r"\s+":
        column, separator = "\n".join(line.split()), "\t"
    else:
        column = line.replace(separator, "\n")
    cells: pd.Series = pandas.read_csv(
        io.StringIO(column),
        sep=separator,
        header=None,
        names=["0"],
        decimal=decimal,
        skipinitialspace=True,
        skip_blank_lines=False,
    )["0"]
    return cells


def _row_as_column(line: str, layout: _TextLayout, where: str, number: int) -> pd.DataFrame:
    """The cells of one line of numbers as a table of one column."""
    pandas = _pandas()
    cells = _line_cells(line, layout.separator, layout.decimal)
    values = pandas.to_numeric(cells, errors="coerce")
    bad = values.isna() & cells.notna()
    if bad.any():
        cell = int(np.flatnonzero(bad.to_numpy())[0])
        raise InputError(
            f"{where}, line {number}, cell {cell + 1}: {cells.iloc[cell]!r} is not a number"
        )
    table: pd.DataFrame = pandas.DataFrame(
        {"0": values.to_numpy(dtype=np.float64, na_value=np.nan)}
    )
    return table


def _read_parquet(source: str, where: str) -> pd.DataFrame:
    pandas = _pandas()
    try:
        table: pd.DataFrame = pandas.read_parquet(source, engine="pyarrow")
    except ImportError:
        raise InputError(
            f"reading Parquet files needs pyarrow; install it with: {INSTALL_HINT}"
        ) from None
    except OSError as err:
        raise InputError(f"cannot read {where}: {_os_reason(err)}") from None
    except Exception as err:  # pyarrow's errors for files that are not Parquet
        raise InputError(
            f"cannot read {where} as Parquet: {str(err).strip().splitlines()[0]}"
        ) from None
    return table


def _choose(
    column: str | int | None, names: list[str], where: str, option: str, has_names: bool = True
) -> int:
    """The position of the chosen column: by name, or by index from 0."""
    width = len(names)
    if column is None:
        if width == 1:
            return 0
        listing = ", ".join(names) if has_names else f"0 to {width - 1}"
        raise InputError(f"{where} has {width} columns ({listing}); choose one with {option}")
    if isinstance(column, str) and has_names and column in names:
        return names.index(column)
    try:
        index = int(column)
    except ValueError:
        if not has_names:
            raise InputError(
                f"{where} has no header row; choose its column by index (0 to {width - 1})"
            ) from None
        raise InputError(
            f"{where} has no column {column!r}; its columns are {', '.join(names)}"
        ) from None
    if not -width <= index < width:
        raise InputError(f"{where} has no column {index}; its columns are 0 to {width - 1}")
    return index % width


def _numbers(cells: pd.Series, where: str, line_of_row: Callable[[int], int] | None) -> FloatArray:
    """A column as float64; NaN for missing cells; an error for text."""
    pandas = _pandas()
    kinds = pandas.api.types
    if kinds.is_bool_dtype(cells.dtype) or not kinds.is_numeric_dtype(cells.dtype):
        numbers = pandas.to_numeric(cells, errors="coerce")
        bad = numbers.isna() & cells.notna()
        if bad.any():
            row = int(np.flatnonzero(bad.to_numpy())[0])
            place = f"line {line_of_row(row)}" if line_of_row else f"row {row + 1}"
            raise InputError(f"{where}, {place}: {cells.iloc[row]!r} is not a number")
        cells = numbers
    values: FloatArray = cells.to_numpy(dtype=np.float64, na_value=np.nan)
    return np.ascontiguousarray(values)


def _coarsest(stamps: AnyArray) -> AnyArray:
    """datetime64 values in the coarsest of seconds, milliseconds and
    microseconds that keeps every one of them exactly (else as they are), so
    that reports show fractions of a second only when the data has them."""
    known = ~np.isnat(stamps)
    for unit in ("s", "ms", "us"):
        coarse = stamps.astype(f"datetime64[{unit}]")
        if (coarse[known].astype(stamps.dtype) == stamps[known]).all():
            return coarse
    return stamps


def _is_time_column(cells: pd.Series, name: str) -> bool:
    """A column named like a time, or holding datetimes or text that reads
    as times."""
    pandas = _pandas()
    kinds = pandas.api.types
    if name.strip().lower() in TIME_HEADERS or kinds.is_datetime64_any_dtype(cells.dtype):
        return True
    if kinds.is_numeric_dtype(cells.dtype) or kinds.is_bool_dtype(cells.dtype):
        return False
    sample = cells.dropna().head(20)
    try:
        return len(sample) > 0 and bool(pandas.to_datetime(sample, format="mixed").notna().all())
    except (ValueError, TypeError, OverflowError):
        return False


def _times(cells: pd.Series, where: str) -> AnyArray:
    """A time column: numbers stay numbers, text becomes datetime64."""
    pandas = _pandas()
    kinds = pandas.api.types
    if kinds.is_numeric_dtype(cells.dtype) and not kinds.is_bool_dtype(cells.dtype):
        numbers: AnyArray = cells.to_numpy()
        return numbers
    if kinds.is_datetime64_any_dtype(cells.dtype):
        # Times with a time zone are shown in their own zone's wall-clock time.
        stamps: AnyArray = (cells.dt.tz_localize(None) if cells.dt.tz else cells).to_numpy()
        return _coarsest(stamps)
    try:
        parsed = pandas.to_datetime(cells)
    except (ValueError, TypeError, OverflowError) as err:
        raise InputError(
            f"{where}: the time column does not hold times ({str(err).strip().splitlines()[0]})"
        ) from None
    return _times(parsed, where)


def _load_npy(source: str) -> AnyArray:
    try:
        array = np.load(source, allow_pickle=False)
    except OSError as err:
        raise InputError(f"cannot read {source}: {_os_reason(err)}") from None
    except ValueError as err:
        raise InputError(f"cannot read {source} as a .npy array: {err}") from None
    if not isinstance(array, np.ndarray):
        raise InputError(f"{source} is not a single .npy array")
    return _numeric_array(array, source)


def _numeric_array(array: AnyArray, where: str) -> AnyArray:
    if array.size == 0:
        raise InputError(f"{where} holds no numeric data")
    if not (np.issubdtype(array.dtype, np.integer) or np.issubdtype(array.dtype, np.floating)):
        raise InputError(f"{where} holds no numeric data (its values are of type {array.dtype})")
    return array


def _read_npy(source: str, column: str | int | None, time_column: str | int | None) -> Series:
    array = _load_npy(source)
    if array.ndim == 1:
        array = array[:, None]
    if array.ndim != 2:
        raise InputError(
            f"{source} holds a {array.ndim}-D array; give a 1-D series "
            "or a 2-D array with one series per column"
        )
    names = [str(k) for k in range(array.shape[1])]
    for chosen in (column, time_column):
        if isinstance(chosen, str) and not chosen.lstrip("-").isdigit():
            raise InputError(f"the columns of {source} have no names; choose one by index")
    values = np.ascontiguousarray(
        array[:, _choose(column, names, source, "--column", False)], dtype=np.float64
    )
    times = (
        None
        if time_column is None
        else array[:, _choose(time_column, names, source, "--time-column", False)]
    )
    return Series(values, times)


def _read_npz(source: str, column: str | int | None, time_column: str | int | None) -> Series:
    try:
        with np.load(source, allow_pickle=False) as archive:
            arrays = {name: archive[name] for name in archive.files}
    except (OSError, ValueError, zipfile.BadZipFile) as err:
        reason = _os_reason(err) if isinstance(err, OSError) else str(err)
        raise InputError(f"cannot read {source} as .npz: {reason}") from None
    names = list(arrays)
    if not names:
        raise InputError(f"{source} holds no arrays")
    chosen = names[_choose(column, names, source, "--column")]
    values = _numeric_array(arrays[chosen], f"{source}, array {chosen}")
    if values.ndim != 1:
        raise InputError(f"{source}: array {chosen} is {values.ndim}-D; a series is 1-D")
    times = None
    if time_column is not None:
        times = arrays[names[_choose(time_column, names, source, "--time-column")]]
        if times.shape != values.shape:
            raise InputError(f"{source}: the time array does not have one time per value")
    return Series(np.ascontiguousarray(values, dtype=np.float64), times)


def read_series(
    path: str | os.PathLike[str],
    column: str | int | None = None,
    time_column: str | int | None = None,
) -> Series:
    r"""Read one series from a file, or from standard input.

    The format follows the name's ending: ``.npy`` (1-D, or 2-D with one series
    per column), ``.npz`` (one array per series), ``.parquet`` or ``.pq``, and
    otherwise delimited text (CSV, TSV or blank-separated, with or without a
    header row; also compressed as ``.gz``, ``.bz2``, ``.xz`` or ``.zip``). Text
    with a semicolon or tab separator may use decimal commas. Missing cells
    (empty, NA, nan, null) become NaN.

    Parameters
    ----------
    path : str or os.PathLike
        The file, or ``"-"`` for standard input (text).
    column : str or int, optional
        The column (or the ``.npz`` array) by name, or by index from 0; may be
        left out when there is only one, and in a text or Parquet table of two
        columns when the other one holds the times (named by `time_column`, or
        found by its header — time, timestamp, date, ... — or by its text
        reading as times, which then become the times).
    time_column : str or int, optional
        The column holding each value's time: text becomes numpy datetime64
        values (in seconds, or finer when the data has fractions of a second),
        numbers stay numbers.

    Returns
    -------
    Series
        The values (float64) and the times (or None).

    Raises
    ------
    ValueError
        If the file cannot be read as asked (missing, unreadable, no numeric
        data, a column that does not exist); the message is one line.
    ImportError
        For text and Parquet files when pandas is not installed (the ``io``
        extra).

    Examples
    --------
    >>> import os
    >>> import tempfile
    >>> import korvane
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "sensor.csv")
    >>> with open(path, "w") as f:
    ...     _ = f.write("time,value\n2024-01-01 00:00,1.5\n"
    ...                 "2024-01-01 00:01,\n2024-01-01 00:02,2.5\n")
    >>> series = korvane.read_series(path, column="value", time_column="time")
    >>> series.values
    array([1.5, nan, 2.5])
    >>> print(series.times[2].astype("datetime64[m]"))
    2024-01-01T00:02
    """
    source = os.fspath(path)
    where = describe(source)
    lower = source.lower()
    if source != STDIN and lower.endswith(".npy"):
        return _read_npy(source, column, time_column)
    if source != STDIN and lower.endswith(".npz"):
        return _read_npz(source, column, time_column)
    if source != STDIN and lower.endswith(PARQUET):
        table, line_of_row, named = _read_parquet(source, where), None, True
    else:
        table, line_of_row, named = _read_text(
            source, where, whole_row=column is None and time_column is None
        )
    if table.shape[0] == 0 or table.shape[1] == 0:
        raise InputError(f"{where} holds no numeric data")
    names = [str(name) for name in table.columns]
    if column is None and len(names) == 2:
        # A time column and one value column: the values are the other one.
        if time_column is not None:
            column = 1 - _choose(time_column, names, where, "--time-column", named)
        else:
            timed = [k for k in range(2) if _is_time_column(table.iloc[:, k], names[k])]
            if len(timed) == 1:
                column, time_column = 1 - timed[0], timed[0]
    values = _numbers(
        table.iloc[:, _choose(column, names, where, "--column", named)], where, line_of_row
    )
    times = (
        None
        if time_column is None
        else _times(
            table.iloc[:, _choose(time_column, names, where, "--time-column", named)], where
        )
    )
    return Series(values, times)


def read_batch(source: str) -> FloatArray:
    """A 2-D float64 array of equal-length series, one per row, from .npy."""
    array = _load_npy(source)
    if array.ndim != 2:
        raise InputError(
            f"{source} holds a {array.ndim}-D array; batch needs a 2-D "
            "array with one series per row"
        )
    return np.ascontiguousarray(array, dtype=np.float64)


def write_atomically(path: str, write: Callable[[str], None]) -> None:
    """Writes through a temporary file beside the target, so that a failure
    or an interruption never leaves a partial output file."""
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
    """Saves an array as .npy."""

    def save(tmp: str) -> None:
        with open(tmp, "wb") as f:
            np.save(f, array)

    write_atomically(path, save)


def write_profile(path: str, distances: FloatArray, indices: AnyArray) -> None:
    """Saves a profile: .npy holds the distances; .npz the arrays `distances`
    and `indices`; .csv the columns window, distance and neighbour (the
    nearest neighbour's start, -1 for none)."""
    lower = path.lower()
    if lower.endswith(".npy"):
        write_array(path, distances)
        return

    def save_npz(tmp: str) -> None:
        with open(tmp, "wb") as f:
            np.savez(f, distances=distances, indices=indices)

    def save_csv(tmp: str) -> None:
        pandas = _pandas()
        table = pandas.DataFrame(
            {"window": np.arange(len(distances)), "distance": distances, "neighbour": indices}
        )
        table.to_csv(tmp, index=False)

    write_atomically(path, save_npz if lower.endswith(".npz") else save_csv)


def read_columns(
    path: str | os.PathLike[str], columns: list[str] | None, time_column: str | int | None = None
) -> tuple[list[str], FloatArray]:
    """Reads several columns of one file as channels: their names and a
    float64 array of one row per column. `columns` (names, or indices from
    0) None means every column but the time column. Formats and errors as
    for `read_series`."""
    source = os.fspath(path)
    where = describe(source)
    lower = source.lower()
    named = True
    if source != STDIN and lower.endswith(".npz"):
        with np.load(source, allow_pickle=False) as archive:
            names = list(archive.files)
    elif source != STDIN and lower.endswith(".npy"):
        array = _load_npy(source)
        names = [str(k) for k in range(array.shape[1] if array.ndim == 2 else 1)]
        named = False
    else:
        if source != STDIN and lower.endswith(PARQUET):
            table = _read_parquet(source, where)
        else:
            table, _, named = _read_text(source, where)
        names = [str(name) for name in table.columns]
    skipped = (
        None if time_column is None else _choose(time_column, names, where, "--time-column", named)
    )
    chosen = (
        [k for k in range(len(names)) if k != skipped]
        if columns is None
        else [_choose(column, names, where, "--columns", named) for column in columns]
    )
    rows = [read_series(source, str(k) if not named else names[k]).values for k in chosen]
    return [names[k] for k in chosen], np.ascontiguousarray(np.array(rows), dtype=np.float64)
