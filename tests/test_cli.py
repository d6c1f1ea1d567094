"""The korvane command end to end, in subprocesses, on small series."""

from __future__ import annotations

import bz2
import fcntl
import gzip
import json
import lzma
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import termios
import time
import zipfile

import numpy as np
import pandas as pd
import pytest

import reference
from cli_support import korvane, table

M = 16


@pytest.fixture(scope="module")
def planted() -> dict[str, object]:
    """A noisy rhythm with one shape planted twice (at 60 and 230) and one
    spike (at 150): the top motif is the planted pair, the top discord covers
    the spike."""
    rng = np.random.default_rng(11)
    T = np.sin(2 * np.pi * np.arange(320) / 8) + 0.1 * rng.standard_normal(320)
    shape = 2.0 * np.sin(np.linspace(0, 3 * np.pi, M)) * np.linspace(1, 0.2, M)
    T[60 : 60 + M] = shape + 0.01 * rng.standard_normal(M)
    T[230 : 230 + M] = shape + 0.01 * rng.standard_normal(M)
    T[150] += 6.0
    return {"T": T, "motif": (60, 230), "spike": 150}


def _write_csv(
    path, columns: dict[str, np.ndarray], header: bool, separator: str = ",", decimal: str = "."
) -> None:
    rows = [separator.join(columns)] if header else []
    rows += [
        separator.join(repr(float(v)).replace(".", decimal) for v in values)
        for values in zip(*columns.values())
    ]
    text = "\n".join(rows) + "\n"
    opener = {".gz": gzip.open, ".bz2": bz2.open, ".xz": lzma.open}.get(path.suffix, open)
    if path.suffix == ".zip":
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("data.csv", text)
        return
    with opener(path, "wt") as f:
        f.write(text)


FORMS = [
    "csv-header",
    "csv-plain",
    "tsv",
    "semicolon-decimal-comma",
    "csv.gz",
    "csv.bz2",
    "csv.xz",
    "csv.zip",
    "parquet",
    "npy",
    "npz",
    "txt",
    "stdin",
]


@pytest.mark.parametrize("form", FORMS)
def test_profile_reads_every_input_form(tmp_path, planted, form):
    T = planted["T"]
    stdin = None
    column_args = ["--column", "value"]
    columns = {"time": np.arange(len(T)), "value": T}
    if form == "csv-header":
        source = tmp_path / "data.csv"
        _write_csv(source, columns, header=True)
    elif form == "csv-plain":
        source = tmp_path / "data.csv"
        _write_csv(source, columns, header=False)
        column_args = ["--column", "1"]
    elif form == "tsv":
        source = tmp_path / "data.tsv"
        _write_csv(source, columns, header=True, separator="\t")
    elif form == "semicolon-decimal-comma":
        source = tmp_path / "data.csv"
        _write_csv(source, columns, header=True, separator=";", decimal=",")
    elif form.startswith("csv."):
        source = tmp_path / f"data.{form}"
        _write_csv(source, columns, header=True)
    elif form == "parquet":
        source = tmp_path / "data.parquet"
        pd.DataFrame(columns).to_parquet(source)
    elif form == "npy":
        source = tmp_path / "data.npy"
        np.save(source, T)
        column_args = []
    elif form == "npz":
        source = tmp_path / "data.npz"
        np.savez(source, **columns)
    elif form == "txt":
        source = tmp_path / "data.txt"
        source.write_text("# one value a line\n" + "\n".join(repr(v) for v in T.tolist()) + "\n")
        column_args = []
    else:
        source = "-"
        stdin = "value\n" + "\n".join(repr(v) for v in T.tolist()) + "\n"
        column_args = []
    out = tmp_path / "profile.npy"
    done = korvane(
        "profile", str(source), "-m", str(M), *column_args, "--out", str(out), stdin=stdin
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    np.testing.assert_allclose(np.load(out), reference.selfjoin(T, M), rtol=1e-7, atol=1e-7)
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(out.stat().st_mode) == 0o666 & ~umask  # as open() would make it
    assert f"{len(T)} values" in done.stdout
    assert f"m = {M}" in done.stdout


def _motif_rows(report: str) -> dict[int, list[tuple[int, float]]]:
    """Motif number -> its occurrences (window, distance), from the report."""
    found: dict[int, list[tuple[int, float]]] = {}
    for row in table(report, "Top motifs"):
        found.setdefault(int(row[0]), []).append((int(row[1]), float(row[2])))
    return found


def test_report_names_the_planted_motif_and_discord(tmp_path, planted):
    T = planted["T"]
    np.save(tmp_path / "planted.npy", T)
    done = korvane("profile", str(tmp_path / "planted.npy"), "-m", str(M), "--top", "3")
    assert done.returncode == 0, done.stderr
    P = reference.selfjoin(T, M)

    motifs = _motif_rows(done.stdout)
    assert sorted(motifs) == [1, 2, 3]
    (first, zero), (partner, distance) = motifs[1][:2]
    assert sorted((first, partner)) == list(planted["motif"])
    assert zero == 0.0 and distance == pytest.approx(P.min(), abs=1e-4)
    occurrences = [w for rows in motifs.values() for w, _ in rows]
    assert all(abs(a - b) >= M for k, a in enumerate(occurrences) for b in occurrences[k + 1 :])

    discords = table(done.stdout, "Top discords")
    starts = [int(row[1]) for row in discords]
    assert starts[0] <= planted["spike"] < starts[0] + M
    assert float(discords[0][3]) == pytest.approx(P[np.isfinite(P)].max(), abs=1e-4)
    # Ordered, and no two discords within m of each other.
    assert [float(r[3]) for r in discords] == sorted((float(r[3]) for r in discords), reverse=True)
    assert all(abs(a - b) >= M for k, a in enumerate(starts) for b in starts[k + 1 :])


@pytest.mark.parametrize("fraction", ["0.05", "1"])
def test_approximate_report_is_labelled_and_finds_the_planted_motif(tmp_path, planted, fraction):
    np.save(tmp_path / "planted.npy", planted["T"])
    args = ["profile", str(tmp_path / "planted.npy"), "-m", str(M), "--top", "2"]
    exact = korvane(*args)
    approximate = korvane(*args, "--approximate", fraction)
    assert approximate.returncode == 0, approximate.stderr
    label = [line for line in approximate.stdout.splitlines() if line.startswith("approximate")]
    assert len(label) == 1 and "of the pairs compared" in label[0]
    assert not any(line.startswith("approximate") for line in exact.stdout.splitlines())
    pair = [window for window, _ in _motif_rows(approximate.stdout)[1][:2]]
    assert sorted(pair) == list(planted["motif"])
    if fraction == "1":
        assert "100.0%" in label[0]

        # The same motifs and discords; which window of a tied pair a motif
        # starts from may differ with the rounding of the two computations.
        def motif_windows(report):
            return {k: sorted(w for w, _ in rows) for k, rows in _motif_rows(report).items()}

        assert motif_windows(approximate.stdout) == motif_windows(exact.stdout)
        assert table(approximate.stdout, "Top discords") == table(exact.stdout, "Top discords")


def test_every_motif_names_its_true_partner(tmp_path):
    """Windows 50-52 hold the tiny alternation only: the native code finds them
    flat after centring, and every motif still gets its true nearest
    neighbour."""
    T = 1 + np.random.default_rng(0).standard_normal(200)
    T[50:60] = [1e-20, 2e-20] * 5
    np.savetxt(tmp_path / "file.csv", T)
    done = korvane("profile", str(tmp_path / "file.csv"), "-m", "8", "--top", "1")
    assert done.returncode == 0, done.stderr
    ref = reference.matrix_profile(T, 8)
    motifs = _motif_rows(done.stdout)
    assert len(motifs) == 1 and "-" not in table(done.stdout, "Top motifs")[1]
    (first, _), (partner, distance) = motifs[1][:2]
    assert partner == ref["indices"][first]
    shape = [(w - w.mean()) / w.std() for w in (T[first : first + 8], T[partner : partner + 8])]
    assert np.linalg.norm(shape[0] - shape[1]) == pytest.approx(distance, abs=1e-4)
    assert distance == pytest.approx(np.min(ref["distances"]), abs=1e-4)


def test_abjoin_raw_and_csv_output_with_neighbours(tmp_path, planted):
    T = planted["T"]
    other = np.concatenate([np.zeros(5), T[200:300]]) + 0.01 * np.arange(105)
    other[40] = np.inf
    np.save(tmp_path / "a.npy", T)
    np.save(tmp_path / "b.npy", other)
    out = tmp_path / "ab.csv"
    done = korvane(
        "profile",
        str(tmp_path / "a.npy"),
        "-m",
        str(M),
        "--raw",
        "--against",
        str(tmp_path / "b.npy"),
        "--out",
        str(out),
    )
    assert done.returncode == 0, done.stderr
    assert "AB-join, raw Euclidean" in done.stdout
    assert "1 non-finite values in the other series" in done.stdout
    ref = reference.matrix_profile(T, M, normalize=False, other=other)
    written = pd.read_csv(out)
    assert list(written.columns) == ["window", "distance", "neighbour"]
    np.testing.assert_array_equal(written["window"], np.arange(len(T) - M + 1))
    np.testing.assert_allclose(written["distance"], ref["distances"], rtol=1e-7, atol=1e-7)
    np.testing.assert_array_equal(written["neighbour"], ref["indices"])
    # The nearest window named for the closest window is in the other series,
    # at the reported distance.
    window, nearest, distance = (float(c) for c in table(done.stdout, "Closest windows")[0][1:4])
    a = T[int(window) : int(window) + M]
    b = other[int(nearest) : int(nearest) + M]
    assert np.sqrt(((a - b) ** 2).sum()) == pytest.approx(distance, abs=1e-4)


def test_missing_values_and_flat_windows_give_inf(tmp_path, planted):
    T = planted["T"].copy()
    T[100] = np.nan
    T[280:300] = 1.5  # 5 flat windows of 16
    text = "\n".join("nan" if np.isnan(v) else repr(v) for v in T.tolist()) + "\n"
    out = tmp_path / "p.npz"
    done = korvane("profile", "-", "-m", str(M), "--out", str(out), stdin=text)
    assert done.returncode == 0, done.stderr
    assert "1 non-finite values in the series" in done.stdout
    assert f"{M + 5} windows get +inf" in done.stdout
    ref = reference.matrix_profile(T, M)
    with np.load(out) as written:
        np.testing.assert_allclose(written["distances"], ref["distances"], rtol=1e-7, atol=1e-7)
        indices = written["indices"]
    assert (indices == -1).sum() == M + 5
    assert ((indices == -1) == np.isinf(ref["distances"])).all()


def test_json_report_with_regimes_and_timestamps(tmp_path):
    """Two regimes back to back, with a time column: the JSON report holds
    the findings with their times, and the change lies within m of where
    the regime changes."""
    t = np.arange(1200)
    rng = np.random.default_rng(6)
    T = np.where(
        t < 600, np.sin(2 * np.pi * t / 20), (t % 33) / 16.5 - 1
    ) + 0.1 * rng.standard_normal(1200)
    times = pd.date_range("2021-03-04 12:00", periods=1200, freq="min")
    pd.DataFrame({"when": times.strftime("%Y-%m-%d %H:%M:%S"), "value": T}).to_csv(
        tmp_path / "two.csv", index=False
    )
    args = [
        "profile",
        str(tmp_path / "two.csv"),
        "--column",
        "value",
        "--time-column",
        "when",
        "-m",
        "24",
        "--regimes",
        "2",
    ]
    done = korvane(*args, "--json")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    (change,) = report["regime_changes"]
    assert abs(change["window"] - 600) <= 24
    assert change["time"] == str(times[change["window"]])
    motif = report["motifs"][0]
    assert motif["times"][0] == str(times[motif["windows"][0]])
    assert len(motif["windows"]) == len(motif["distances"]) >= 2
    assert report["m"] == 24 and report["self_join"] and len(report["discords"]) == 3

    text = korvane(*args)
    assert text.returncode == 0, text.stderr
    row = table(text.stdout, "Regime changes")[0]
    assert int(row[1]) == change["window"] and " ".join(row[3:]) == change["time"]
    first = table(text.stdout, "Top motifs")[0]
    assert " ".join(first[3:]) == motif["times"][0]


@pytest.mark.parametrize("how", ["file", "window"])
def test_match_finds_the_planted_copies(tmp_path, planted, how):
    T = planted["T"]
    np.save(tmp_path / "series.npy", T)
    if how == "file":
        np.savetxt(tmp_path / "query.txt", 5 * T[60 : 60 + M] + 2)  # same shape, other scale
        query = [str(tmp_path / "query.txt")]
    else:
        query = ["--query-window", "60", "-m", str(M)]
    done = korvane("match", *query, str(tmp_path / "series.npy"), "--top", "2", "--json")
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)["matches"]
    assert sorted(x["window"] for x in found) == list(planted["motif"])
    text = korvane("match", *query, str(tmp_path / "series.npy"), "--top", "2")
    assert [int(r[1]) for r in table(text.stdout, "Matches")] == [x["window"] for x in found]


def test_against_column_reads_its_own_column(tmp_path, planted):
    T = planted["T"]
    pd.DataFrame({"a": T, "b": -T}).to_csv(tmp_path / "s.csv", index=False)
    pd.DataFrame({"x": T[:100], "y": T[100:200]}).to_csv(tmp_path / "o.csv", index=False)
    out = tmp_path / "p.npy"
    done = korvane(
        "profile",
        str(tmp_path / "s.csv"),
        "--column",
        "a",
        "-m",
        str(M),
        "--against",
        str(tmp_path / "o.csv"),
        "--against-column",
        "y",
        "--out",
        str(out),
    )
    assert done.returncode == 0, done.stderr
    np.testing.assert_allclose(np.load(out), reference.abjoin(T, T[100:200], M), atol=1e-6)


def test_bare_command_lists_the_commands():
    done = korvane()
    assert done.returncode == 2
    assert all(command in done.stderr for command in ("profile", "match", "batch", "demo"))


@pytest.mark.parametrize("raw", [False, True])
def test_batch_writes_every_profile(tmp_path, raw):
    rng = np.random.default_rng(3)
    rows = np.cumsum(rng.standard_normal((37, 60)), axis=1)
    np.save(tmp_path / "rows.npy", rows)
    out = tmp_path / "profiles.npy"
    done = korvane(
        "batch",
        str(tmp_path / "rows.npy"),
        "-m",
        "8",
        "--out",
        str(out),
        *(["--raw"] if raw else []),
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no progress bar when stderr is not a terminal
    assert "37 series of 60 values" in done.stdout
    expected = np.array([reference.selfjoin(r, 8, normalize=not raw) for r in rows])
    np.testing.assert_allclose(np.load(out), expected, rtol=1e-7, atol=1e-7)

    quiet = korvane("batch", str(tmp_path / "rows.npy"), "-m", "8", "--out", str(out), "--quiet")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")


@pytest.fixture(scope="module")
def bad_files(tmp_path_factory):
    """A folder of files that are bad input in one way or another."""
    tmp = tmp_path_factory.mktemp("bad")
    (tmp / "empty.csv").write_text("")
    (tmp / "header.csv").write_text("a,b\n")
    (tmp / "two.csv").write_text("a,b\n1,2\n3,4\n5,6\n")
    (tmp / "word.csv").write_text("1\n2\nthree\n4\n")
    (tmp / "binary.csv").write_bytes(b"\x89PNG\r\n\x1a\n\xff\xfe\x00")
    (tmp / "short.txt").write_text("1\n2\n3\n")
    np.save(tmp / "flat.npy", np.arange(10.0))
    np.save(tmp / "strings.npy", np.array(["a", "b"]))
    np.save(tmp / "rows.npy", np.ones((3, 10)))
    np.save(tmp / "cube.npy", np.ones((2, 2, 2)))
    (tmp / "not.npy").write_text("1,2,3\n")
    (tmp / "bad.parquet").write_text("not parquet\n")
    (tmp / "bad.csv.gz").write_text("not gzip\n")
    (tmp / "nan.txt").write_text("nan\n" * 6)
    (tmp / "ones.txt").write_text("1\n" * 4)
    return tmp


# (arguments with {t} for the folder of bad_files, standard input, a phrase
# the error line must hold)
BAD_INPUTS = [
    ("profile {t}/missing.csv -m 3", None, "No such file"),
    ("profile {t} -m 3", None, "Is a directory"),
    ("profile {t}/binary.csv -m 3", None, "not a text file"),
    ("profile {t}/empty.csv -m 3", None, "no numeric data"),
    ("profile {t}/header.csv -m 3", None, "no numeric data"),
    ("profile - -m 3", "", "no numeric data"),
    ("profile {t}/strings.npy -m 1 --raw", None, "no numeric data"),
    ("profile {t}/not.npy -m 1 --raw", None, "as a .npy array"),
    ("profile {t}/word.csv -m 3", None, "line 3: 'three' is not a number"),
    ("profile {t}/two.csv -m 3", None, "choose one with --column"),
    ("profile {t}/two.csv -m 3 --column c", None, "no column 'c'"),
    ("profile {t}/two.csv -m 3 --column 2", None, "no column 2"),
    ("profile {t}/two.csv -m 3 --column a --time-column z", None, "no column 'z'"),
    ("profile {t}/short.txt -m 3 --column x", None, "no header row"),
    ("profile {t}/rows.npy -m 3 --column 12", None, "no column 12"),
    ("profile {t}/cube.npy -m 3", None, "3-D array"),
    ("profile {t}/bad.parquet -m 3", None, "as Parquet"),
    ("profile {t}/bad.csv.gz -m 3", None, "Not a gzipped file"),
    ("profile {t}/short.txt -m 2", None, "use m >= 3, or --raw"),
    ("profile {t}/nan.txt -m 3", None, "no window of"),
    ("profile {t}/nan.txt -m 3 --raw", None, "no window of"),
    (
        "profile {t}/flat.npy -m 3 --regimes 2 --against {t}/flat.npy",
        None,
        "--regimes needs a self-join",
    ),
    ("profile {t}/flat.npy -m 3 --regimes 0", None, "--regimes must be at least 1"),
    ("profile {t}/short.txt -m 0", None, "at least 1"),
    ("profile {t}/short.txt -m -2", None, "at least 1"),
    ("profile {t}/short.txt -m two", None, "whole number"),
    ("profile {t}/short.txt -m 4 --raw", None, "larger than"),
    ("profile {t}/short.txt", None, "-m"),
    ("profile {t}/short.txt -m 2 --approximate 1.5", None, "between 0 and 1"),
    ("profile {t}/short.txt -m 2 --approximate half", None, "must be a number"),
    ("profile {t}/flat.npy -m 4 --against {t}/short.txt", None, "larger than"),
    ("profile {t}/flat.npy -m 3 --out {t}/p.json", None, ".npy or .npz or .csv"),
    ("profile {t}/flat.npy -m 3 --out {t}/no/dir/p.npy", None, "cannot write"),
    ("profile {t}/flat.npy -m 3 --plot {t}/p.jpg", None, ".png"),
    ("match {t}/flat.npy", None, "give the query"),
    ("match {t}/short.txt {t}/flat.npy --query-window 2 -m 3", None, "give the query"),
    ("match --query-window 2 {t}/flat.npy", None, "needs -m"),
    ("match {t}/short.txt {t}/flat.npy -m 3", None, "-m goes with --query-window"),
    ("match --query-window 8 -m 3 {t}/flat.npy", None, "runs past the end"),
    ("match {t}/flat.npy {t}/short.txt", None, "larger than"),
    ("match {t}/nan.txt {t}/flat.npy --raw", None, "Q holds missing values"),
    ("match {t}/ones.txt {t}/flat.npy", None, "Q is flat"),
    ("batch {t}/flat.npy -m 2 --out {t}/b.npy", None, "1-D array"),
    ("batch {t}/rows.npy -m 11 --out {t}/b.npy", None, "larger than"),
    ("batch {t}/rows.npy -m 2 --out {t}/b.csv", None, ".npy"),
    ("batch {t}/rows.npy -m 2", None, "--out"),
    ("frobnicate", None, "invalid choice"),
]


@pytest.mark.parametrize("command, stdin, phrase", BAD_INPUTS)
def test_bad_input_gives_one_line_and_status_2(bad_files, command, stdin, phrase):
    args = command.format(t=bad_files).split()
    done = korvane(*args, stdin=stdin)
    assert done.returncode == 2
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith("korvane")
    assert phrase in lines[0]
    assert sorted(p.name for p in bad_files.iterdir()) == sorted(
        [
            "empty.csv",
            "header.csv",
            "two.csv",
            "word.csv",
            "binary.csv",
            "short.txt",
            "flat.npy",
            "strings.npy",
            "rows.npy",
            "cube.npy",
            "not.npy",
            "bad.parquet",
            "bad.csv.gz",
            "nan.txt",
            "ones.txt",
        ]
    )  # nothing written


def _png_size(path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize(
    "extra",
    [
        [],
        ["--regimes", "3", "--time-column", "time"],
        ["--against", "other.csv", "--against-column", "value"],
    ],
)
def test_plot_writes_a_png(tmp_path, planted, extra):
    pytest.importorskip("matplotlib")
    T = planted["T"].copy()
    T[100:110] = np.nan  # a gap in the profile
    times = pd.date_range("2021-03-04", periods=len(T), freq="h")
    pd.DataFrame({"time": times, "value": T}).to_csv(tmp_path / "planted.csv", index=False)
    pd.DataFrame({"value": T[::-1]}).to_csv(tmp_path / "other.csv", index=False)
    png = tmp_path / "plot.png"
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "korvane",
            "profile",
            "planted.csv",
            "--column",
            "value",
            "-m",
            str(M),
            "--plot",
            str(png),
            *extra,
        ],
        capture_output=True,
        text=True,
        timeout=120,
        cwd=tmp_path,
    )
    assert done.returncode == 0, done.stderr
    width, height = _png_size(png)
    assert width > 300 and height > 200


def test_plot_without_matplotlib_says_how_to_get_it(tmp_path):
    np.save(tmp_path / "s.npy", np.arange(50.0))
    code = (
        "import sys; sys.modules['matplotlib'] = None\n"
        "from korvane.cli.main import main\n"
        f"sys.exit(main(['profile', {str(tmp_path / 's.npy')!r}, '-m', '4', "
        f"'--plot', {str(tmp_path / 'p.png')!r}]))"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1
    assert "pip install 'korvane[plot]'" in done.stderr
    assert not (tmp_path / "p.png").exists()


def test_console_script_and_module_agree():
    script = os.path.join(os.path.dirname(sys.executable), "korvane")
    done = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert done.stdout == korvane("--version").stdout != ""


def _on_terminal(*args: str, interrupt_when: str | None = None) -> tuple[int, str, float]:
    """Runs korvane with stderr on a pseudo-terminal; returns the exit status,
    what it wrote there, and, when interrupt_when is given, the seconds from
    SIGINT (sent once that pattern appears on the terminal) to the exit."""
    master, slave = os.openpty()
    # A terminal of 24 rows and 80 columns, as a real one would report.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    # Two threads, whatever the machine's cores: a long join takes as long
    # as its test expects.
    process = subprocess.Popen(
        [sys.executable, "-m", "korvane", *args],
        stdout=subprocess.DEVNULL,
        stderr=slave,
        env=dict(os.environ, OMP_NUM_THREADS="2"),
    )
    os.close(slave)
    chunks: list[bytes] = []
    interrupted_at = None
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed: all read
            break
        if not chunk:
            break
        chunks.append(chunk)
        if (
            interrupt_when is not None
            and interrupted_at is None
            and re.search(interrupt_when, b"".join(chunks).decode(errors="replace"))
        ):
            interrupted_at = time.monotonic()
            process.send_signal(signal.SIGINT)
    os.close(master)
    status = process.wait(timeout=120)
    waited = 0.0 if interrupted_at is None else time.monotonic() - interrupted_at
    return status, b"".join(chunks).decode(errors="replace"), waited


def test_batch_progress_bar_only_on_a_terminal_and_not_quiet(tmp_path):
    np.save(tmp_path / "rows.npy", np.random.default_rng(4).standard_normal((300, 40)))
    args = ["batch", str(tmp_path / "rows.npy"), "-m", "6", "--out", str(tmp_path / "p.npy")]
    status, shown, _ = _on_terminal(*args)
    assert status == 0
    assert "300/300" in shown and "series" in shown
    assert _on_terminal(*args, "--quiet")[:2] == (0, "")


# A join of well over ten seconds, and what its progress bar shows once the
# join is under way.
LONG_JOINS = {
    "profile": ((1 << 19,), ["-m", "64"], r"%\|"),
    "batch": ((6000, 4096), ["-m", "64"], r"[1-9][0-9]*/6000"),
}


@pytest.mark.parametrize("command", sorted(LONG_JOINS))
def test_ctrl_c_stops_the_join_with_one_line_and_no_output_file(tmp_path, command):
    """SIGINT in the middle of a long join: status 130, one line, no output
    file, and the join does not run on to its end."""
    shape, options, under_way = LONG_JOINS[command]
    np.save(tmp_path / "long.npy", np.random.default_rng(7).standard_normal(shape))
    status, shown, waited = _on_terminal(
        command,
        str(tmp_path / "long.npy"),
        *options,
        "--out",
        str(tmp_path / "p.npy"),
        interrupt_when=under_way,
    )
    assert status == 130, shown
    assert shown.rstrip().splitlines()[-1].split("\r")[-1] == "korvane: interrupted"
    assert "Traceback" not in shown
    assert sorted(p.name for p in tmp_path.iterdir()) == ["long.npy"]
    assert waited < 8  # the rest of the join would take longer
