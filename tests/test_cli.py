"""The korvane command end to end, in subprocesses, on small series."""

from __future__ import annotations

import os
import stat
import struct
import subprocess
import sys

import numpy as np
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
    T[60:60 + M] = shape + 0.01 * rng.standard_normal(M)
    T[230:230 + M] = shape + 0.01 * rng.standard_normal(M)
    T[150] += 6.0
    return {"T": T, "motif": (60, 230), "spike": 150}


def _write_csv(path, columns: dict[str, np.ndarray], header: bool) -> None:
    rows = [",".join(columns)] if header else []
    rows += [",".join(repr(float(v)) for v in values) for values in zip(*columns.values())]
    path.write_text("\n".join(rows) + "\n")


@pytest.mark.parametrize("form", ["csv-header", "csv-plain", "npy", "txt", "stdin"])
def test_profile_reads_every_input_form(tmp_path, planted, form):
    T = planted["T"]
    stdin = None
    column_args: list[str] = []
    if form == "csv-header":
        source = tmp_path / "data.csv"
        _write_csv(source, {"time": np.arange(len(T)), "value": T}, header=True)
        column_args = ["--column", "value"]
    elif form == "csv-plain":
        source = tmp_path / "data.csv"
        _write_csv(source, {"time": np.arange(len(T)), "value": T}, header=False)
        column_args = ["--column", "1"]
    elif form == "npy":
        source = tmp_path / "data.npy"
        np.save(source, T)
    elif form == "txt":
        source = tmp_path / "data.txt"
        source.write_text("# one value a line\n" + "\n".join(repr(v) for v in T.tolist()) + "\n")
    else:
        source = "-"
        stdin = "value\n" + "\n".join(repr(v) for v in T.tolist()) + "\n"
    out = tmp_path / "profile.npy"
    done = korvane("profile", str(source), "-m", str(M), *column_args, "--out", str(out),
                   stdin=stdin)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    np.testing.assert_allclose(np.load(out), reference.selfjoin(T, M), rtol=1e-7, atol=1e-7)
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(out.stat().st_mode) == 0o666 & ~umask  # as open() would make it
    assert f"{len(T)} values" in done.stdout
    assert f"m = {M}" in done.stdout


def test_report_names_the_planted_motif_and_discord(tmp_path, planted):
    T = planted["T"]
    np.save(tmp_path / "planted.npy", T)
    done = korvane("profile", str(tmp_path / "planted.npy"), "-m", str(M), "--top", "3")
    assert done.returncode == 0, done.stderr
    P = reference.selfjoin(T, M)
    e = reference.exclusion_zone(M)

    motifs = table(done.stdout, "Top motifs")
    assert len(motifs) == 3
    first = motifs[0]
    assert sorted((int(first[1]), int(first[2]))) == list(planted["motif"])
    assert first[-1] == "pair"
    assert float(first[3]) == pytest.approx(P.min(), abs=1e-4)

    discords = table(done.stdout, "Top discords")
    starts = [int(row[1]) for row in discords]
    assert starts[0] <= planted["spike"] < starts[0] + M
    assert float(discords[0][2]) == pytest.approx(P[np.isfinite(P)].max(), abs=1e-4)
    # Ordered, and no two findings of a kind within the exclusion zone.
    assert [float(r[2]) for r in discords] == sorted((float(r[2]) for r in discords), reverse=True)
    assert all(abs(a - b) > e for k, a in enumerate(starts) for b in starts[k + 1:])
    reported = [int(r[1]) for r in motifs]
    assert all(abs(a - b) > e for k, a in enumerate(reported) for b in reported[k + 1:])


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
    first = table(approximate.stdout, "Top motifs")[0]
    assert sorted((int(first[1]), int(first[2]))) == list(planted["motif"])
    if fraction == "1":
        assert "100.0%" in label[0]
        for title in ("Top motifs", "Top discords"):
            assert table(approximate.stdout, title) == table(exact.stdout, title)


def test_abjoin_raw_and_csv_output(tmp_path, planted):
    T = planted["T"]
    other = np.concatenate([np.zeros(5), T[200:300]]) + 0.01 * np.arange(105)
    other[40] = np.inf
    np.save(tmp_path / "a.npy", T)
    np.save(tmp_path / "b.npy", other)
    out = tmp_path / "ab.csv"
    done = korvane("profile", str(tmp_path / "a.npy"), "-m", str(M), "--raw",
                   "--against", str(tmp_path / "b.npy"), "--out", str(out))
    assert done.returncode == 0, done.stderr
    assert "AB-join, raw Euclidean" in done.stdout
    assert "1 non-finite values in the other series" in done.stdout
    written = np.loadtxt(out, delimiter=",", skiprows=1)
    np.testing.assert_array_equal(written[:, 0], np.arange(len(T) - M + 1))
    np.testing.assert_allclose(written[:, 1], reference.abjoin(T, other, M, normalize=False),
                               rtol=1e-7, atol=1e-7)
    # The nearest window named for the top motif is in the other series, at
    # the reported distance.
    window, nearest, distance = (float(c) for c in table(done.stdout, "Top motifs")[0][1:4])
    a = T[int(window):int(window) + M]
    b = other[int(nearest):int(nearest) + M]
    assert np.sqrt(((a - b) ** 2).sum()) == pytest.approx(distance, abs=1e-4)


def test_missing_values_and_flat_windows_are_counted_and_give_inf(tmp_path, planted):
    T = planted["T"].copy()
    T[100] = np.nan
    T[280:300] = 1.5  # 5 flat windows of 16
    text = "\n".join("nan" if np.isnan(v) else repr(v) for v in T.tolist()) + "\n"
    out = tmp_path / "p.npy"
    done = korvane("profile", "-", "-m", str(M), "--out", str(out), stdin=text)
    assert done.returncode == 0, done.stderr
    assert f"1 non-finite values; {M} windows hold one" in done.stdout
    assert "5 constant windows get +inf" in done.stdout
    P = np.load(out)
    np.testing.assert_allclose(P, reference.selfjoin(T, M), rtol=1e-7, atol=1e-7)
    assert np.count_nonzero(np.isinf(P)) == M + 5


@pytest.mark.parametrize("raw", [False, True])
def test_batch_writes_every_profile(tmp_path, raw):
    rng = np.random.default_rng(3)
    rows = np.cumsum(rng.standard_normal((37, 60)), axis=1)
    np.save(tmp_path / "rows.npy", rows)
    out = tmp_path / "profiles.npy"
    done = korvane("batch", str(tmp_path / "rows.npy"), "-m", "8", "--out", str(out),
                   *(["--raw"] if raw else []))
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
    ("profile {t}/strings.npy -m 1", None, "no numeric data"),
    ("profile {t}/not.npy -m 1", None, "as a .npy array"),
    ("profile {t}/word.csv -m 2", None, "line 3: 'three' is not a number"),
    ("profile {t}/two.csv -m 2", None, "choose one with --column"),
    ("profile {t}/two.csv -m 2 --column c", None, "no column 'c'"),
    ("profile {t}/two.csv -m 2 --column 2", None, "no column 2"),
    ("profile {t}/short.txt -m 2 --column x", None, "no header row"),
    ("profile {t}/rows.npy -m 2 --column 12", None, "no column 12"),
    ("profile {t}/cube.npy -m 2", None, "3-D array"),
    ("profile {t}/short.txt -m 0", None, "at least 1"),
    ("profile {t}/short.txt -m -2", None, "at least 1"),
    ("profile {t}/short.txt -m two", None, "whole number"),
    ("profile {t}/short.txt -m 4", None, "larger than"),
    ("profile {t}/short.txt", None, "-m"),
    ("profile {t}/short.txt -m 2 --approximate 1.5", None, "between 0 and 1"),
    ("profile {t}/short.txt -m 2 --approximate half", None, "must be a number"),
    ("profile {t}/flat.npy -m 4 --against {t}/short.txt", None, "larger than"),
    ("profile {t}/flat.npy -m 2 --out {t}/p.json", None, ".npy or .csv"),
    ("profile {t}/flat.npy -m 2 --out {t}/no/dir/p.npy", None, "cannot write"),
    ("profile {t}/flat.npy -m 2 --plot {t}/p.jpg", None, ".png"),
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
        ["empty.csv", "header.csv", "two.csv", "word.csv", "binary.csv", "short.txt",
         "flat.npy", "strings.npy", "rows.npy", "cube.npy", "not.npy"])  # nothing written


def _png_size(path) -> tuple[int, int]:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_plot_writes_a_png(tmp_path, planted):
    pytest.importorskip("matplotlib")
    np.save(tmp_path / "planted.npy", planted["T"])
    png = tmp_path / "plot.png"
    done = korvane("profile", str(tmp_path / "planted.npy"), "-m", str(M), "--plot", str(png))
    assert done.returncode == 0, done.stderr
    width, height = _png_size(png)
    assert width > 300 and height > 200


def test_plot_without_matplotlib_says_how_to_get_it(tmp_path):
    np.save(tmp_path / "s.npy", np.arange(50.0))
    code = ("import sys; sys.modules['matplotlib'] = None\n"
            "from korvane.cli import main\n"
            f"sys.exit(main(['profile', {str(tmp_path / 's.npy')!r}, '-m', '4', "
            f"'--plot', {str(tmp_path / 'p.png')!r}]))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1
    assert "pip install 'korvane[plot]'" in done.stderr
    assert not (tmp_path / "p.png").exists()


def test_console_script_and_module_agree():
    script = os.path.join(os.path.dirname(sys.executable), "korvane")
    done = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert done.stdout == korvane("--version").stdout != ""


def _stderr_on_terminal(*args: str) -> str:
    """Runs korvane with stderr on a pseudo-terminal and returns what it wrote there."""
    master, slave = os.openpty()
    try:
        done = subprocess.run([sys.executable, "-m", "korvane", *args], stdout=subprocess.PIPE,
                              stderr=slave, timeout=120)
    finally:
        os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed: all read
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    assert done.returncode == 0
    return b"".join(chunks).decode()


def test_batch_progress_bar_only_on_a_terminal_and_not_quiet(tmp_path):
    np.save(tmp_path / "rows.npy", np.random.default_rng(4).standard_normal((300, 40)))
    args = ["batch", str(tmp_path / "rows.npy"), "-m", "6", "--out", str(tmp_path / "p.npy")]
    shown = _stderr_on_terminal(*args)
    assert "\r[" in shown and "] 300/300 series" in shown
    assert shown.count("\r[") > 2  # it advances chunk by chunk
    assert _stderr_on_terminal(*args, "--quiet") == ""
