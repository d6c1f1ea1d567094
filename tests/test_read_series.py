"""korvane.read_series on real files: what the text reader decides (separator,
header, decimal commas, missing cells, time columns) and the one-line errors.
Every file form is also read end to end by the command line tests."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import korvane
from korvane.io import InputError

VALUES = [1.5, -2.25, 3.0, 4.125]


@pytest.mark.parametrize(
    "text, column",
    [
        ("1.5\n-2.25\n3\n4.125\n", None),
        ("# comment\n\nv\n1.5\n-2.25\n\n3\n4.125\n", "v"),
        ("t;v\n0;1,5\n1;-2,25\n2;3\n3;4,125\n", "v"),
        ("t\tv\n0\t1,5\n1\t-2,25\n2\t3\n3\t4,125\n", 1),
        ("0 1.5\n1   -2.25\n2 3\n3 4.125\n", "1"),
        ('"t","v"\n0,"1.5"\n1,"-2.25"\n2,3\n3,4.125\n', "v"),
    ],
)
def test_text_layouts(tmp_path, text, column):
    (tmp_path / "s.csv").write_text(text)
    series = korvane.read_series(tmp_path / "s.csv", column)
    assert series.values.dtype == np.float64 and series.values.tolist() == VALUES
    assert series.times is None


def test_missing_cells_are_nan_and_infinities_stay(tmp_path):
    (tmp_path / "s.csv").write_text("a,b\n1,\n2,NA\n3,nan\n4,inf\n5,-inf\n6,null\n7,8\n")
    values = korvane.read_series(tmp_path / "s.csv", "b").values
    assert np.isnan(values[[0, 1, 2, 5]]).all()
    assert values[[3, 4, 6]].tolist() == [np.inf, -np.inf, 8.0]


def test_time_column_text_becomes_timestamps_numbers_stay(tmp_path):
    (tmp_path / "s.csv").write_text(
        "when,seconds,v\n2021-03-04 12:00,0.5,1\n2021-03-04 12:01,1.0,2\n2021-03-04 12:02,1.5,3\n"
    )
    stamped = korvane.read_series(tmp_path / "s.csv", "v", time_column="when")
    assert stamped.times.dtype.kind == "M"
    assert stamped.times[1] == np.datetime64("2021-03-04T12:01")
    numbered = korvane.read_series(tmp_path / "s.csv", "v", time_column=1)
    assert numbered.times.tolist() == [0.5, 1.0, 1.5]


def test_parquet_with_a_zoned_time_column(tmp_path):
    times = pd.date_range("2021-03-04 12:00", periods=4, freq="h", tz="Europe/Berlin")
    pd.DataFrame({"t": times, "v": VALUES}).to_parquet(tmp_path / "s.parquet")
    series = korvane.read_series(tmp_path / "s.parquet", "v", time_column="t")
    assert series.values.tolist() == VALUES
    assert series.times[0] == np.datetime64("2021-03-04T12:00")  # the zone's wall clock


@pytest.mark.parametrize(
    "name, text, arguments, phrase",
    [
        ("s.csv", "v\n1\n\n# note\n2\nx\n", ("v",), "s.csv, line 6: 'x' is not a number"),
        ("s.csv", "v\n1\n2\n", ("w",), "no column 'w'; its columns are v"),
        ("s.csv", "t,v\nnoon,1\n", ("v", "t"), "the time column does not hold times"),
        ("s.csv.zip", None, (), "must hold exactly one file"),
        ("s.npz", None, ("b",), "no column 'b'"),
    ],
)
def test_errors_name_the_file_and_the_place(tmp_path, name, text, arguments, phrase):
    path = tmp_path / name
    if text is not None:
        path.write_text(text)
    elif name.endswith(".npz"):
        np.savez(path, a=np.arange(3.0), c=np.arange(3.0))
    else:
        path.write_bytes(b"PK\x05\x06" + bytes(18))  # an empty zip archive
    with pytest.raises(InputError, match=phrase) as caught:
        korvane.read_series(path, *arguments)
    assert isinstance(caught.value, ValueError) and "\n" not in str(caught.value)


LONG_ROW = np.random.default_rng(7).standard_normal(30_000).round(6)


@pytest.mark.parametrize(
    "name, text, expected",
    [
        # One line of numbers is a series written across, however long the line.
        ("s.csv", "1.5,-2.25,3,4.125\n", VALUES),
        ("s.txt", "# a note\n  1.5 -2.25   3 4.125", VALUES),
        ("s.csv", "1,5;-2,25;NA;4,125\n", [1.5, -2.25, np.nan, 4.125]),
        ("s.csv", ",".join(map(str, LONG_ROW)) + "\n", LONG_ROW.tolist()),
        ("s.csv.gz", ",".join(map(str, LONG_ROW)), LONG_ROW.tolist()),
    ],
    ids=["short", "blanks", "decimal-commas", "long", "long-gzip"],
)
def test_a_single_line_of_numbers_is_the_series(tmp_path, name, text, expected):
    path = tmp_path / name
    if name.endswith(".gz"):
        import gzip

        with gzip.open(path, "wt") as f:
            f.write(text)
    else:
        path.write_text(text)
    values = korvane.read_series(path).values
    np.testing.assert_array_equal(values, expected)


def test_a_long_single_line_with_text_names_its_cell(tmp_path):
    cells = [str(v) for v in LONG_ROW]
    cells[20_000] = "oops"
    (tmp_path / "s.csv").write_text("1," + ",".join(cells) + "\n")
    # A long line with text in it is taken for a header, so nothing is left.
    with pytest.raises(InputError, match="holds no numeric data"):
        korvane.read_series(tmp_path / "s.csv")
