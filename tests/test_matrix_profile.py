"""korvane.matrix_profile: distances, nearest-neighbour indices and left/right
profiles, checked against the brute-force reference."""

import math
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
import pytest

import _korvane
import korvane
import reference

MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def walk(n, seed=0):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n)) + 0.1 * rng.standard_normal(n)


def messy(n, seed=0):
    """A random walk with missing values, a flat run and an exact repeat."""
    T = walk(n, seed)
    T[n // 5] = np.nan
    T[n // 3 : n // 3 + 30] = 4.0
    T[n // 2 : n // 2 + 3] = np.inf
    T[-60:-20] = T[40:80]
    return T


def assert_close(got, expected):
    # Reported distances are recomputed from their pairs: right to rounding.
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9)


def assert_honest(T, other, mp, distances, indices):
    """Every index points at a window whose directly computed distance is the
    reported one; -1 exactly where the distance is +inf or the window has no
    partner at all."""
    B = T if other is None else other
    for i in np.flatnonzero(indices >= 0):
        j = int(indices[i])
        if mp.self_join:
            assert abs(i - j) > mp.exclusion_zone
        direct = reference.pair_distance(T, i, B, j, mp.m, mp.normalize)
        assert math.isclose(direct**2, distances[i] ** 2, rel_tol=1e-9, abs_tol=1e-9)
    no_partner = indices < 0
    assert np.all(np.isinf(distances[no_partner]) | (distances[no_partner] == math.sqrt(2 * mp.m)))
    assert np.all(np.isfinite(distances[~no_partner]))


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize(
    "make, n, m",
    [
        (walk, 300, 16),
        (walk, 1200, 50),
        (messy, 700, 24),
        (walk, 12, 8),  # partnerless windows
        (walk, 9, 4),
    ],
)
def test_self_join_matches_reference(make, n, m, normalize):
    T = make(n)
    mp = korvane.matrix_profile(T, m, normalize=normalize)
    assert mp.self_join and mp.exclusion_zone == math.ceil(m / 4)
    assert mp.distances.dtype == np.float64 and mp.indices.dtype == np.int64
    assert_close(mp.distances, reference.selfjoin(T, m, normalize))
    # The same join as _korvane's, whose distances near zero carry the rounding
    # of the recurrence; these are recomputed from their pairs.
    np.testing.assert_allclose(
        mp.distances, _korvane.selfjoin(T, m, normalize), rtol=1e-9, atol=1e-6
    )
    left, right = reference.left_right_profiles(T, m, normalize)
    partnered = mp.distances != math.sqrt(2 * m)
    assert_close(mp.left_distances[partnered], left[partnered])
    assert_close(mp.right_distances[partnered], right[partnered])
    assert np.array_equal(
        np.minimum(mp.left_distances, mp.right_distances)[partnered], mp.distances[partnered]
    )
    assert_honest(T, None, mp, mp.distances, mp.indices)
    assert_honest(T, None, mp, mp.left_distances, mp.left_indices)
    assert_honest(T, None, mp, mp.right_distances, mp.right_indices)
    starts = np.arange(len(mp))
    assert np.all(mp.left_indices[mp.left_indices >= 0] < starts[mp.left_indices >= 0])
    assert np.all(mp.right_indices[mp.right_indices >= 0] > starts[mp.right_indices >= 0])


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize(
    "n_A, n_B, m", [(400, 900, 20), (900, 60, 20), (50, 50, 50), (700, 300, 9)]
)
def test_ab_join_matches_reference(n_A, n_B, m, normalize):
    T, U = messy(n_A, 1) if n_A > 300 else walk(n_A, 1), walk(n_B, 2) + 1e3
    mp = korvane.matrix_profile(T, m, normalize=normalize, other=U)
    assert not mp.self_join and mp.exclusion_zone == 0
    assert mp.left_distances is None and mp.right_indices is None
    assert_close(mp.distances, reference.abjoin(T, U, m, normalize))
    np.testing.assert_allclose(
        mp.distances, _korvane.abjoin(T, U, m, normalize), rtol=1e-9, atol=1e-6
    )
    assert_honest(T, U, mp, mp.distances, mp.indices)


@pytest.mark.parametrize(
    "values",
    [
        pytest.param(lambda T: T.tolist(), id="list"),
        pytest.param(lambda T: T.astype(np.float32), id="float32"),
        pytest.param(lambda T: np.round(T * 10).astype(np.int64), id="int64"),
        pytest.param(lambda T: T[::-1], id="reversed-view"),
    ],
)
def test_accepts_array_likes(values):
    T = walk(200)
    given = values(T)
    mp = korvane.matrix_profile(given, 10)
    expected = _korvane.selfjoin(np.asarray(given, dtype=np.float64), 10)
    np.testing.assert_allclose(mp.distances, expected, rtol=1e-9, atol=1e-6)


@pytest.mark.parametrize(
    "kwargs, error, words",
    [
        (dict(T=np.zeros((4, 4)), m=2), ValueError, "T must be one-dimensional"),
        (dict(T=np.arange(5.0), m=0), ValueError, "m must satisfy"),
        (dict(T=np.arange(5.0), m=6), ValueError, "len(T) = 5"),
        (dict(T=np.arange(50.0), m=6, other=np.arange(5.0)), ValueError, "len(other) = 5"),
        (dict(T=np.arange(5.0), m=2.0), TypeError, "m must be an int"),
        (dict(T=np.arange(5.0), m=True), TypeError, "m must be an int"),
        (dict(T=np.arange(5.0) * 1j, m=2), TypeError, "T must hold real numbers"),
        (dict(T=np.array([1, "a"], dtype=object), m=1), TypeError, "T must hold real numbers"),
        (
            dict(T=np.arange(9.0), m=3, other=[[1.0]] * 4),
            ValueError,
            "other must be one-dimensional",
        ),
        (dict(T=np.arange(9.0), m=3, normalize="yes"), TypeError, "normalize"),
        (dict(T=np.arange(9.0), m=3, flat=-1.0), ValueError, "flat must be a threshold"),
        (dict(T=np.arange(9.0), m=3, flat=np.ones(3, bool)), ValueError, "one flag per window"),
        (dict(T=np.arange(9.0), m=3, flat=np.ones(7)), TypeError, "flat must be None"),
    ],
)
def test_bad_arguments_name_the_argument(kwargs, error, words):
    with pytest.raises(error, match=None) as info:
        korvane.matrix_profile(**kwargs)
    assert words in str(info.value)


def test_windows_the_native_preparation_calls_flat_have_no_partner():
    """Values that differ by far less than the series' spread can become equal
    once the series is centred; whatever the native preparation decides, the
    profile and its indices agree with it: no finite distance without a
    partner."""
    rng = np.random.default_rng(3)
    T = 1 + rng.standard_normal(200)
    T[50:60] = [1e-20, 2e-20] * 5
    mp = korvane.matrix_profile(T, 8)
    finite = np.isfinite(mp.distances)
    assert np.all(mp.indices[finite] >= 0)
    assert np.all(mp.indices[~finite] == -1)
    assert not np.isin(np.flatnonzero(~finite), mp.indices).any()


@pytest.mark.parametrize("flat", ["threshold", "mask"])
def test_flat_override_follows_the_flat_rules(flat):
    T = walk(400, 4)
    T[100:140] += 1e-3 * np.sin(np.arange(40))  # not flat, but nearly so
    T[100:140] -= T[100:140].mean() - 5.0
    T[100:140] = 5.0 + 1e-6 * np.sin(np.arange(40))
    m = 12
    std = reference.window_mean_std(T, m)[1]
    marked = std <= 1e-5
    assert marked.any()
    argument = 1e-5 if flat == "threshold" else marked
    mp = korvane.matrix_profile(T, m, flat=argument)
    assert np.all(np.isinf(mp.distances[marked])) and np.all(mp.indices[marked] == -1)
    assert not np.isin(np.flatnonzero(marked), mp.indices).any()
    assert np.all(np.isfinite(mp.distances[~marked]))
    raw = korvane.matrix_profile(T, m, normalize=False, flat=argument)
    assert np.all(np.isfinite(raw.distances))  # the flat rules are z-normalized only


@pytest.mark.parametrize(
    "T, m, words",
    [
        (np.arange(30.0), 2, "m = 2 values carry no shape"),
        (np.full(30, np.nan), 5, "no window of T has a usable nearest neighbour"),
    ],
)
def test_warns_about_profiles_without_information(T, m, words):
    with pytest.warns(UserWarning, match=words):
        korvane.matrix_profile(T, m)


def test_well_formed_join_does_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvane.matrix_profile(walk(100), 10)


def test_results_do_not_depend_on_the_thread_count(run_python):
    code = """
        import numpy as np, korvane
        T = np.cumsum(np.random.default_rng(7).standard_normal(3000))
        mp = korvane.matrix_profile(T, 40)
        np.save(OUT, np.stack([mp.distances, mp.indices.astype(float), mp.left_distances,
                               mp.right_distances]))
    """
    results = []
    for threads in (1, 3):
        out = f"/tmp/korvane-threads-{threads}.npy"
        done = run_python(code.replace("OUT", repr(out)), threads=threads)
        assert done.returncode == 0, done.stderr
        results.append(np.load(out))
    np.testing.assert_allclose(results[0][[0, 2, 3]], results[1][[0, 2, 3]], rtol=1e-12)


def test_progress_bar_is_drawn_on_stderr(monkeypatch, capsys):
    from korvane import _local

    monkeypatch.setattr(_local, "PROGRESS_DELAY_SECONDS", 0.0)
    korvane.matrix_profile(walk(20_000), 100, progress=True)
    err = capsys.readouterr().err
    assert "matrix profile" in err and "pair/s" in err


def test_ctrl_c_stops_a_running_join():
    script = textwrap.dedent("""
        import sys, time
        import numpy as np, korvane
        T = np.cumsum(np.random.default_rng(0).standard_normal(2**19))
        print("started", flush=True)
        try:
            korvane.matrix_profile(T, 100)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
        print("finished", flush=True)
    """)
    # On two threads, whatever the machine's cores, the join is still running
    # when the signal comes.
    child = subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, OMP_NUM_THREADS="2"),
    )
    assert child.stdout.readline().strip() == "started"
    time.sleep(1.0)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 3, err
    assert out.strip() == "interrupted"
    assert time.monotonic() - sent < 5.0


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_long_series_folded_in_strips(kv, normalize):
    """A series long enough that every thread folds its rows in several
    strips of columns: the profiles, their left and right sides and the
    partners are those of the blockwise reference."""
    m = 8
    T = np.cumsum(np.random.default_rng(21).standard_normal(30_000))
    expected = reference.blockwise_selfjoin(T, m, normalize)

    def close(got, exact):
        np.testing.assert_allclose(got**2, exact**2, rtol=1e-7, atol=1e-6)

    close(kv.selfjoin(T, m, normalize), expected["distances"])
    close(kv.selfjoin_batch(np.stack([T[::-1], T]), m, normalize)[1], expected["distances"])
    mp = korvane.matrix_profile(T, m, normalize=normalize)
    for got, name in (
        (mp.distances, "distances"),
        (mp.left_distances, "left"),
        (mp.right_distances, "right"),
    ):
        close(np.asarray(got), expected[name])
    # Each partner is at the reported distance.
    partners = np.asarray(mp.indices)
    direct = reference.pair_distances(T, m, np.arange(len(partners)), partners, normalize)
    close(np.asarray(mp.distances), direct)
