"""The chains, snippets and consensus commands end to end, and what the
reports and plots show: times with fractions of a second, exact copies at
distance 0, approximate profiles labelled, close-up ticks kept apart."""

from __future__ import annotations

import json

import numpy as np
import pandas as pd
import pytest

import korvane
from cli_support import korvane as run
from cli_support import table
from test_chains import drifting_chain_series
from test_consensus import sharing_series
from test_snippets import built_from_pieces


def test_chains_command_lists_the_library_chains(tmp_path):
    T, _ = drifting_chain_series()
    np.save(tmp_path / "T.npy", T)
    done = run("chains", str(tmp_path / "T.npy"), "-m", "20", "--top", "3", "--json")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    expected = [c.tolist() for c in korvane.chains(korvane.matrix_profile(T, 20)) if len(c) > 1]
    assert [c["windows"] for c in report["chains"]] == expected[:3]
    assert report["chains_of_two_or_more"] == len(expected)
    text = run("chains", str(tmp_path / "T.npy"), "-m", "20", "--top", "1")
    assert text.stdout.splitlines()[-1].split(":")[1].split() == list(map(str, expected[0]))


def test_snippets_command_reports_and_draws(tmp_path):
    T = built_from_pieces()
    np.save(tmp_path / "T.npy", T)
    plot = tmp_path / "s.png"
    done = run(
        "snippets", str(tmp_path / "T.npy"), "-m", "24", "-k", "3", "--json", "--plot", str(plot)
    )
    assert done.returncode == 0, done.stderr
    found = korvane.snippets(T, 24, 3)
    report = json.loads(done.stdout)["snippets"]
    assert [x["window"] for x in report] == [x.window for x in found]
    assert [x["fraction"] for x in report] == pytest.approx([x.fraction for x in found])
    assert [x["regions"] for x in report] == [x.regimes.tolist() for x in found]
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    text = run("snippets", str(tmp_path / "T.npy"), "-m", "24", "-k", "3")
    assert [int(r[1]) for r in table(text.stdout, "Snippets")] == [x.window for x in found]
    refused = run("snippets", str(tmp_path / "T.npy"), "-m", "24", "-k", "99")
    assert refused.returncode == 2 and "k must be at most" in refused.stderr


def test_consensus_command_reads_every_file(tmp_path):
    series, _ = sharing_series()
    files = []
    for k, T in enumerate(series):
        files.append(str(tmp_path / f"s{k}.csv"))
        pd.DataFrame({"value": T}).to_csv(files[-1], index=False)
    done = run("consensus", *files, "-m", "24", "--json")
    assert done.returncode == 0, done.stderr
    found = korvane.consensus_motif(series, 24)
    report = json.loads(done.stdout)["consensus"]
    assert (report["series_index"], report["window"]) == (found.series_index, found.window)
    assert report["source"] == files[found.series_index]
    assert report["radius"] == pytest.approx(found.radius)
    one = run("consensus", files[0], "-m", "24")
    assert one.returncode == 2 and "at least two series" in one.stderr


def test_time_column_and_one_value_column_need_no_column_option(tmp_path):
    """Times a quarter of a second apart keep their fractions in the report."""
    rng = np.random.default_rng(2)
    n = 400
    T = np.sin(np.arange(n) / 3.0) + 0.1 * rng.standard_normal(n)
    times = pd.date_range("2024-03-01 12:00:00", periods=n, freq="250ms")
    pd.DataFrame({"time": times.strftime("%Y-%m-%d %H:%M:%S.%f"), "value": T}).to_csv(
        tmp_path / "s.csv", index=False
    )
    done = run("profile", str(tmp_path / "s.csv"), "-m", "16", "--json")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    first = report["discords"][0]
    assert first["time"] == str(times[first["window"]])[:23]
    # A file of whole seconds shows whole seconds.
    pd.DataFrame({"value": T, "stamp": pd.date_range("2024-03-01", periods=n, freq="s")}).to_csv(
        tmp_path / "w.csv", index=False
    )
    whole = json.loads(run("profile", str(tmp_path / "w.csv"), "-m", "16", "--json").stdout)
    assert len(whole["discords"][0]["time"]) == len("2024-03-01 00:00:00")


def test_exact_copies_are_at_distance_zero_in_text_and_json(tmp_path):
    rng = np.random.default_rng(3)
    T = 1000 + 50 * rng.standard_normal(600)
    T[400:432] = T[100:132]  # an exact copy of large values
    np.save(tmp_path / "T.npy", T)
    report = json.loads(run("profile", str(tmp_path / "T.npy"), "-m", "32", "--json").stdout)
    assert report["motifs"][0]["distances"][:2] == [0.0, 0.0]
    matched = json.loads(
        run("match", "--query-window", "100", "-m", "32", str(tmp_path / "T.npy"), "--json").stdout
    )["matches"]
    assert [x["distance"] for x in matched[:2]] == [0.0, 0.0]
    text = run("profile", str(tmp_path / "T.npy"), "-m", "32").stdout
    assert table(text, "Top motifs")[1][2] == "0.0000"


pytest.importorskip("matplotlib")


@pytest.mark.parametrize("step", ["10ms", "min"])
def test_approximate_profile_plot_says_so_and_close_up_ticks_stay_apart(step):
    from korvane.cli.run import analyse
    from korvane.plotting import profile_figure

    rng = np.random.default_rng(4)
    n = 3000
    T = np.sin(np.arange(n) / 5.0) + 0.2 * rng.standard_normal(n)
    T[2000:2040] += 3 * rng.standard_normal(40)
    times = pd.date_range("2024-03-01 12:00:00", periods=n, freq=step).to_numpy()
    run_ = analyse(T, 40, approximate=0.5)
    fig = profile_figure(T, run_, "series", times=times)
    assert "approximate" in fig.axes[0].get_title()
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    renderer = canvas.get_renderer()
    for ax in fig.axes:
        boxes = [
            label.get_window_extent(renderer) for label in ax.get_xticklabels() if label.get_text()
        ]
        boxes.sort(key=lambda b: b.x0)
        assert all(a.x1 <= b.x0 for a, b in zip(boxes, boxes[1:])), ax.get_title()
