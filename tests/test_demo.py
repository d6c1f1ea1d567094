"""The demo on the embedded example series finds the planted motif and
anomaly."""

from __future__ import annotations

import importlib.util

import numpy as np

import reference
from cli_support import korvane, table
from korvane.cli.example import example_series


def test_example_series_is_deterministic_and_planted_as_described():
    a, b = example_series(), example_series()
    np.testing.assert_array_equal(a.values, b.values)
    assert len(a.values) == 30_000 and a.window == 100
    (p, q), m = a.motif, a.window
    # The two copies differ only by their small noise; the background does not repeat.
    assert np.abs(a.values[p : p + m] - a.values[q : q + m]).max() < 0.2
    assert a.matches_motif(q, p, 0) and not a.matches_motif(p, q + 5, 2)
    assert a.overlaps_anomaly(a.anomaly[0] - m + 1) and not a.overlaps_anomaly(a.anomaly[1])


def test_small_example_matches_brute_force_findings():
    """On a short version of the example the planted pair is the brute-force
    profile's minimum and the anomaly holds its maximum."""
    ex = example_series(length=2_000, window=50)
    P = reference.selfjoin(ex.values, ex.window)
    i, j = sorted(np.argsort(P)[:2])
    assert ex.matches_motif(int(i), int(j), 0)
    assert ex.overlaps_anomaly(int(np.argmax(P)))


def test_demo_finds_the_planted_motif_and_anomaly(tmp_path):
    png = tmp_path / "demo.png"
    plot = ["--plot", str(png)] if _has_matplotlib() else []
    done = korvane("demo", *plot)
    assert done.returncode == 0, done.stdout + done.stderr
    ex = example_series()
    a, b = ex.motif
    m = ex.window
    assert f"planted motif    windows {a} and {b}: found" in done.stdout
    assert f"planted anomaly  values {ex.anomaly[0]} to {ex.anomaly[1] - 1}: found" in done.stdout
    first, second = table(done.stdout, "Top motifs")[:2]
    assert first[0] == second[0] == "1"
    assert sorted((int(first[1]), int(second[1]))) == [a, b]
    # No two motifs' windows overlap (the old report repeated the planted
    # pair shifted by a few samples).
    windows = [int(row[1]) for row in table(done.stdout, "Top motifs")]
    assert all(abs(p - q) >= m for k, p in enumerate(windows) for q in windows[k + 1 :])
    assert ex.overlaps_anomaly(int(table(done.stdout, "Top discords")[0][1]))
    if plot:
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def _has_matplotlib() -> bool:
    return importlib.util.find_spec("matplotlib") is not None
