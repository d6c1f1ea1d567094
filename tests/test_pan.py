"""korvane.pan_profile: every row the self-join at its length, rows in the
order that halves the gaps, partial sweeps that stay exact where computed,
and the window lengths whose motif stands out."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import korvane
import reference
from cli_support import korvane as korvane_command
from korvane.pan import gap_halving_order

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def walk(n, seed=0):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n))


def hostile(n, seed=0):
    """A walk with missing values, an outlier and a stretch at rest."""
    T = walk(n, seed)
    T[40] = np.nan
    T[300:306] = np.inf
    T[500] = -9999.0
    T[620:700] = 3.0 + 1e-11 * np.random.default_rng(seed + 1).standard_normal(80)
    return T


def assert_row_is_the_join(pan, w, T):
    m = int(pan.windows[w])
    exact = korvane.matrix_profile(T, m, normalize=pan.normalize)
    l = len(exact.distances)
    assert np.array_equal(pan.distances[w, :l], exact.distances)  # to the last bit
    assert np.array_equal(pan.indices[w, :l], exact.indices)
    assert np.all(np.isinf(pan.distances[w, l:])) and np.all(pan.indices[w, l:] == -1)


@pytest.mark.parametrize("normalize", MODES)
def test_rows_equal_matrix_profile_to_the_last_bit(normalize):
    T = hostile(1200)
    pan = korvane.pan_profile(T, [40, 8, 25, 100], normalize=normalize)
    assert pan.windows.dtype == np.int64 and list(pan.windows) == [8, 25, 40, 100]
    assert pan.distances.shape == pan.indices.shape == (4, 1200 - 8 + 1)
    assert pan.computed.all()
    for w in range(4):
        assert_row_is_the_join(pan, w, T)
    # And the join itself against the brute-force reference, at one length.
    expected = reference.matrix_profile(T, 25, normalize)
    got = pan.distances[1, : 1200 - 25 + 1]
    assert np.array_equal(np.isinf(got), np.isinf(expected["distances"]))
    finite = np.isfinite(got)
    np.testing.assert_allclose(got[finite], expected["distances"][finite], rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize(
    "count, order",
    [
        (1, [0]),
        (2, [0, 1]),
        (7, [3, 1, 5, 0, 2, 4, 6]),
        (10, [4, 1, 7, 0, 2, 5, 8, 3, 6, 9]),
    ],
)
def test_rows_halve_the_gaps_first(count, order):
    assert gap_halving_order(count) == order


def test_max_windows_samples_the_range_and_refine_carries_on():
    T = walk(800, seed=2)
    pan = korvane.pan_profile(T, range(10, 80, 10), max_windows=3)  # 7 lengths
    assert list(np.flatnonzero(pan.computed)) == [1, 3, 5]
    assert np.all(np.isinf(pan.distances[~pan.computed]))
    assert np.all(pan.indices[~pan.computed] == -1)
    assert pan.refine(2) is pan
    assert list(np.flatnonzero(pan.computed)) == [0, 1, 2, 3, 5]
    pan.refine()
    assert pan.computed.all()
    for w in range(len(pan.windows)):
        assert_row_is_the_join(pan, w, T)
    assert pan.refine().computed.all()  # nothing left: nothing happens
    assert korvane.pan_profile(T, [20, 30], max_windows=0).computed.sum() == 0


def test_normalized_is_comparable_across_lengths():
    T = walk(600, seed=3)
    pan = korvane.pan_profile(T, [10, 50, 90], max_windows=2)
    scaled = pan.normalized()
    assert scaled.shape == pan.distances.shape
    for w, m in enumerate(pan.windows):
        l = 600 - m + 1
        if pan.computed[w]:
            np.testing.assert_array_equal(
                scaled[w, :l], np.clip(pan.distances[w, :l] / np.sqrt(2 * m), 0, 1)
            )
            assert np.all(np.isnan(scaled[w, l:]))
        else:
            assert np.all(np.isnan(scaled[w]))
    with pytest.raises(ValueError, match="normalize=True"):
        korvane.pan_profile(T, [10], normalize=False).normalized()


def planted(seed, noise):
    """White noise with a random-walk pattern of 200 values planted three
    times, each copy with noise of its own."""
    rng = np.random.default_rng(seed)
    T = rng.standard_normal(5000)
    pattern = np.cumsum(rng.standard_normal(200))
    for start in (400, 2100, 3800):
        T[start : start + 200] = pattern + noise * rng.standard_normal(200)
    return T


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("noise", [0.1, 0.3])
def test_best_windows_finds_the_planted_length(seed, noise):
    pan = korvane.pan_profile(planted(seed, noise), range(20, 401, 10))
    best = pan.best_windows(3)
    assert abs(best[0] - 200) <= 50
    assert len(best) == 3
    assert all(abs(a - b) >= 0.1 * max(a, b) for i, a in enumerate(best) for b in best[i + 1 :])


def test_best_windows_uses_computed_rows_only():
    pan = korvane.pan_profile(planted(0, 0.1), range(20, 401, 10), max_windows=1)
    assert pan.best_windows(3) == [int(pan.windows[pan.computed][0])]
    assert korvane.pan_profile(walk(300), [20, 30], max_windows=0).best_windows() == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda T: korvane.pan_profile(T, 50), TypeError, "windows must be an iterable"),
        (lambda T: korvane.pan_profile(T, []), ValueError, "at least one"),
        (lambda T: korvane.pan_profile(T, [20, 20]), ValueError, "repeat"),
        (lambda T: korvane.pan_profile(T, [20, 101]), ValueError, "m must satisfy"),
        (lambda T: korvane.pan_profile(T, [20.5]), TypeError, "m must be an int"),
        (lambda T: korvane.pan_profile(T, [20], max_windows=-1), ValueError, "max_windows"),
        (lambda T: korvane.pan_profile(T, [20], normalize="yes"), TypeError, "normalize"),
        (lambda T: korvane.pan_profile(T, [20]).refine(1.5), TypeError, "count"),
        (lambda T: korvane.pan_profile(T, [20]).best_windows(0), ValueError, "k must be"),
    ],
)
def test_bad_arguments_are_named(call, error, message):
    with pytest.raises(error, match=message):
        call(walk(100))


def test_ctrl_c_keeps_the_computed_rows_and_refine_carries_on():
    # The child answers SIGINT even when started from a shell that ignores it.
    script = textwrap.dedent("""
        import signal, warnings
        import numpy as np, korvane
        signal.signal(signal.SIGINT, signal.default_int_handler)
        # Long enough on two threads (the child's, whatever the machine's
        # cores) that the sweep is still running when the signal comes.
        T = np.cumsum(np.random.default_rng(0).standard_normal(2**17))
        pan = korvane.pan_profile(T, range(50, 2050, 50), max_windows=1)
        print("started", flush=True)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            pan.refine()
        print("warned" if "interrupted" in str(caught[0].message) else "silent", flush=True)
        done = np.flatnonzero(pan.computed)
        print(len(done), flush=True)
        for w in done:
            exact = korvane.matrix_profile(T, int(pan.windows[w]))
            l = len(exact.distances)
            assert np.array_equal(pan.distances[w, :l], exact.distances)
            assert np.array_equal(pan.indices[w, :l], exact.indices)
        assert np.all(np.isinf(pan.distances[~pan.computed]))
        assert np.all(pan.indices[~pan.computed] == -1)
        pan.refine(1)
        print(int(pan.computed.sum()), flush=True)
    """)
    child = subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, OMP_NUM_THREADS="2"),
    )
    assert child.stdout.readline().strip() == "started"
    time.sleep(1.5)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=300)
    assert child.returncode == 0, err
    warned, done, after = out.split()
    assert warned == "warned"
    assert 1 <= int(done) < 40
    assert int(after) == int(done) + 1


def test_progress_bar_counts_window_lengths(monkeypatch, capsys):
    from korvane import pan

    monkeypatch.setattr(pan, "PROGRESS_DELAY_SECONDS", 0.0)
    korvane.pan_profile(walk(500), [20, 30, 40], progress=True)
    err = capsys.readouterr().err
    assert "pan profile" in err and "/3 " in err


def test_command_reports_the_best_lengths_and_draws_the_plot(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "planted.npy"
    np.save(path, planted(0, 0.1))
    plot = tmp_path / "pan.png"
    run = korvane_command(
        "pan", str(path), "--windows", "20:400:10", "--top", "2", "--plot", str(plot)
    )
    assert run.returncode == 0, run.stderr
    assert "39 of 39 window lengths from 20 to 400 computed" in run.stdout
    best = run.stdout.split("best window lengths: ")[1].splitlines()[0].split(", ")
    assert len(best) == 2 and abs(int(best[0]) - 200) <= 50
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "windows, words",
    [
        ("20:400", "START:STOP:STEP"),
        ("20:400:0", "STEP must be at least 1"),
        ("400:20:10", "STOP must be at least START"),
        ("20:x:10", "whole number"),
        ("20:6000:10", "larger than"),
    ],
)
def test_command_refuses_bad_window_ranges(tmp_path, windows, words):
    path = tmp_path / "walk.npy"
    np.save(path, walk(5000))
    run = korvane_command("pan", str(path), "--windows", windows)
    assert run.returncode == 2 and words in run.stderr and "Traceback" not in run.stderr


def test_rows_run_on_a_cluster():
    distributed = pytest.importorskip("distributed")
    T = hostile(3000, seed=4)
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        pan = korvane.pan_profile(T, [16, 40, 64], client=client)
    assert pan.computed.all()
    for w, m in enumerate(pan.windows):
        exact = korvane.matrix_profile(T, int(m))
        l = len(exact.distances)
        assert np.array_equal(pan.indices[w, :l] >= 0, exact.indices >= 0)
        np.testing.assert_allclose(pan.distances[w, :l], exact.distances, rtol=1e-9, atol=1e-9)
