import math
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _korvane

sys.path.insert(0, str(Path(__file__).parent))
import reference  # noqa: E402

TESTS_DIR = Path(__file__).parent


def exact_match_tolerance(T1, T2, m, normalize):
    """How far above 0 a distance between two identical windows may come out.
    z-normalized: the scaled correlation of a window with itself lands within
    a few hundred rounding steps of m when its mean is large against its
    deviation, and sqrt(2m * 1e-13) is about 1e-6. Raw: sq_B + sq_A - 2q
    cancels to a few rounding steps of the window's sum of squares."""
    if normalize:
        return 1e-5
    values = np.concatenate([T1, T2])
    values = values[np.isfinite(values)]
    return 1e-6 * math.sqrt(m) * max(1.0, np.abs(values - values.mean()).max())


WINDOW_SIZE_MESSAGE = "Window size m must satisfy 1 <= m <= len(T)."


def assert_matches_reference(got, T1, T2, m, normalize):
    expected = reference.abjoin(T1, T2, m, normalize)
    assert got.shape == expected.shape
    assert not np.isnan(got).any()
    # The reference's own rounding leaves exact matches at 0 or ~1e-16.
    exact = expected < 1e-12
    assert (got[exact] >= 0).all()
    assert (got[exact] <= exact_match_tolerance(T1, T2, m, normalize)).all()
    np.testing.assert_allclose(got[~exact], expected[~exact], rtol=1e-7)


def random_walk(seed, n, offset=0.0):
    return offset + np.cumsum(np.random.default_rng(seed).standard_normal(n))


# (name, n_A, n_B, m); "same" passes one array as both T1 and T2.
SHAPES = [
    ("T1 longer", 90, 41, 6),
    ("T1 shorter", 23, 70, 5),
    ("m = n_A", 16, 50, 16),
    ("m = n_B, one row", 37, 9, 9),
    ("l_B < t", 45, 12, 10),
    ("m = 1", 13, 11, 1),
    ("many rows and columns", 203, 181, 13),
    ("several column chunks and row bands", 1300, 160, 11),
    # The short side's 681 windows are the rows: more than one band.
    ("short side of several bands", 2900, 700, 20),
    # Both sides of 1,024 windows or more: the first's windows are the rows,
    # in bands of 512.
    ("rows of several bands", 1500, 1200, 10),
    # Columns in strips of 16,384 windows: diagonals start again at each seam.
    ("long side in strips, as columns", 300, 40_000, 16),
    ("long side in strips, short side as rows", 40_000, 300, 16),
    ("same", 120, 120, 8),
]


def shape_case(name, n_A, n_B, m):
    T1 = random_walk(n_A * 1000 + m, n_A)
    T2 = T1 if name == "same" else random_walk(n_B * 1000 + m + 1, n_B)
    return T1, T2, m


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("name,n_A,n_B,m", SHAPES, ids=[s[0] for s in SHAPES])
def test_matches_brute_force(kv, name, n_A, n_B, m, normalize):
    T1, T2, m = shape_case(name, n_A, n_B, m)
    assert_matches_reference(kv.abjoin(T1, T2, m, normalize), T1, T2, m, normalize)


THREAD_RUN = textwrap.dedent(
    """
    import sys
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    import _korvane
    from test_abjoin import SHAPES, shape_case
    _korvane.initialize()
    results = {}
    for name, n_A, n_B, m in SHAPES:
        T1, T2, m = shape_case(name, n_A, n_B, m)
        for normalize in (True, False):
            results[f"{name}/{normalize}"] = _korvane.abjoin(T1, T2, m, normalize)
    np.savez(sys.argv[2], **results)
    """
)


@pytest.mark.parametrize("threads", [1, 2, 3, 8])
def test_thread_counts_match_brute_force(tmp_path, threads):
    # The number of blocks is omp_get_max_threads(), fixed at process start.
    result_file = tmp_path / "results.npz"
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run(
        [sys.executable, "-c", THREAD_RUN, str(TESTS_DIR), str(result_file)],
        env=env,
        check=True,
        timeout=120,
    )
    results = np.load(result_file)
    for name, n_A, n_B, m in SHAPES:
        T1, T2, m = shape_case(name, n_A, n_B, m)
        for normalize in (True, False):
            assert_matches_reference(results[f"{name}/{normalize}"], T1, T2, m, normalize)


SQRT2, SQRT5, SQRT8 = math.sqrt(2), math.sqrt(5), math.sqrt(8)


@pytest.mark.parametrize(
    "T1,T2,m,normalize,expected",
    [
        ([1, 2, 3, 4], [2, 3], 2, False, [SQRT2, 0, SQRT2]),
        ([1, 2, 3, 4], [3, 4], 2, False, [SQRT8, SQRT2, 0]),
        ([1, 2, 3, 4], [3, 4], 2, True, [0, 0, 0]),
        ([1, 2, 3, 4], [4, 3], 2, True, [SQRT8, SQRT8, SQRT8]),
        ([1, 2, 3, 4], [3, 1], 2, True, [SQRT8, SQRT8, SQRT8]),
        ([1, 2, 3, 4], [3, 1], 2, False, [SQRT5, SQRT5, 3]),
        ([1, 2, 3, 4, 5], [5, 5, 5, 5], 4, True, [math.inf, math.inf]),
        ([1, 2, 3, 4, 5], [5, 5, 5], 3, True, [math.inf, math.inf, math.inf]),
    ],
)
def test_small_examples(kv, T1, T2, m, normalize, expected):
    T1, T2 = np.array(T1, float), np.array(T2, float)
    got = kv.abjoin(T1, T2, m, normalize)
    np.testing.assert_allclose(
        got, expected, rtol=1e-12, atol=exact_match_tolerance(T1, T2, m, normalize)
    )


def test_same_series_gives_exact_matches_without_nan(kv):
    # Every window's nearest neighbour is itself; rounding can push the scaled
    # correlation above m (or the squared distance below 0), which must not
    # turn into NaN.
    for seed in range(6):
        T = random_walk(seed, 400) * 10.0 ** (seed - 3)
        for normalize in (True, False):
            got = kv.abjoin(T, T, 12, normalize)
            assert not np.isnan(got).any()
            assert (got >= 0).all()
            assert (got <= exact_match_tolerance(T, T, 12, normalize)).all()


@pytest.mark.parametrize("normalize", [True, False])
def test_no_comparable_window_gives_inf(kv, normalize):
    # Every window of T2 holds a NaN, so no pair improves any entry.
    T1 = np.array([1.0, 3.0, 2.0, 5.0, 4.0])
    T2 = np.array([1.0, np.nan, 2.0])
    assert (kv.abjoin(T1, T2, 2, normalize) == np.inf).all()


# Flat runs of 0.1 (not a binary fraction): their dot products carry rounding
# noise, which an infinite reciprocal deviation would blow up to +-inf.
FLAT_T2 = np.array([0.3, -1.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 2.5, 0.7, -0.4, 1.9, 0.2])
FLAT_T1 = np.array([1.0, -0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 3.0, -2.0, 0.4, 1.1, 0.6])


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize(
    "T1,T2",
    [(FLAT_T1, FLAT_T2), (FLAT_T2, FLAT_T1), (FLAT_T1, FLAT_T1)],
    ids=["flat T1 and T2", "swapped", "same"],
)
def test_flat_windows(kv, T1, T2, normalize):
    got = kv.abjoin(T1, T2, 4, normalize)
    assert_matches_reference(got, T1, T2, 4, normalize)
    if normalize:
        flat = np.ptp(sliding_window_view(T1, 4), axis=1) == 0
        assert (got[flat] == np.inf).all() and np.isfinite(got[~flat]).all()


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("bad_in", ["T1", "T2", "both"])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_nonfinite_values_affect_only_their_windows(kv, bad, bad_in, normalize):
    T1 = random_walk(11, 60)
    T2 = random_walk(12, 50)
    if bad_in in ("T1", "both"):
        T1[[0, 31]] = bad
    if bad_in in ("T2", "both"):
        T2[[17, 49]] = bad
    m = 7
    got = kv.abjoin(T1, T2, m, normalize)
    assert_matches_reference(got, T1, T2, m, normalize)
    affected = ~np.isfinite(sliding_window_view(T1, m)).all(axis=1)
    assert (got[affected] == np.inf).all() and np.isfinite(got[~affected]).all()


def sampled_brute_force(T1, T2, m, normalize, columns):
    """Distances of the chosen windows of T1 to their nearest window of T2,
    each computed directly against every window of T2."""
    B = sliding_window_view(T2, m)
    A = sliding_window_view(T1, m)[columns]
    if normalize:
        B = B - B.mean(axis=1, keepdims=True)
        B = B / np.sqrt((B**2).mean(axis=1, keepdims=True))
        A = A - A.mean(axis=1, keepdims=True)
        A = A / np.sqrt((A**2).mean(axis=1, keepdims=True))
    return np.array([np.sqrt(((B - a) ** 2).sum(axis=1)).min() for a in A])


@pytest.mark.parametrize("normalize", [True, False])
def test_large_offset_keeps_precision(kv, normalize):
    n, m = 20_000, 100
    T1 = random_walk(21, n, offset=1e6)
    T2 = random_walk(22, n, offset=1e6)
    got = kv.abjoin(T1, T2, m, normalize)
    columns = np.random.default_rng(23).choice(n - m + 1, size=200, replace=False)
    expected = sampled_brute_force(T1, T2, m, normalize, columns)
    np.testing.assert_allclose(got[columns], expected, rtol=0, atol=1e-6)


MEMORY_RUN = textwrap.dedent(
    """
    import resource
    import numpy as np
    import _korvane

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    _korvane.initialize()
    small = np.arange(50.0) % 7
    expected = _korvane.abjoin(small, small[::-1].copy(), 5)
    n_A, n_B, m = 4_000_000, 1_000, 100
    l_A, l_B = n_A - m + 1, n_B - m + 1
    T1 = np.random.default_rng(0).standard_normal(n_A)
    T2 = T1[:n_B].copy()
    # With one thread, everything before the parallel region: the result,
    # working copies with their flags, statistics and the partial profile.
    before_region = 8 * l_A + 9 * (n_A + n_B) + 16 * (l_A + l_B) + 8 * l_A
    scratch = 16 * l_A
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    base = address_space()
    # The first limit fails before the region, the second inside it, in the
    # row kernel's scratch.
    for room in (before_region // 4, before_region + scratch // 2):
        resource.setrlimit(resource.RLIMIT_AS, (base + room, hard))
        try:
            _korvane.abjoin(T1, T2, m)
            print("no error")
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    assert np.array_equal(_korvane.abjoin(small, small[::-1].copy(), 5), expected)
    """
)


def test_memory_exhaustion_raises_memory_error():
    # One thread, so the room left for the row kernel's scratch is known.
    env = dict(os.environ, OMP_NUM_THREADS="1")
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_RUN], capture_output=True, text=True, timeout=120, env=env
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "MemoryError"]


def test_wrapper_lengths(kv):
    T1, T2 = np.arange(20.0), np.arange(7.0) ** 2
    assert kv.abjoin(T1, T2, 5).shape == (16,)
    assert kv.abjoin(T1, T2, 7, False).shape == (14,)
    for m in (0, 8, 21):
        with pytest.raises(ValueError, match=f"^{re.escape(WINDOW_SIZE_MESSAGE)}$"):
            kv.abjoin(T1, T2, m)
    with pytest.raises(ValueError):
        kv.abjoin(T2, T1, 8)


def test_requires_initialize():
    T = np.arange(10.0)
    _korvane.finalize()
    try:
        for m in (3, 0):
            with pytest.raises(RuntimeError, match="^korvane not initialized. Call initialize"):
                _korvane.abjoin(T, T, m)
    finally:
        _korvane.initialize()


@pytest.mark.parametrize(
    "args,kwargs",
    [
        (([1.0, 2.0, 3.0], np.arange(5.0), 2), {}),
        ((np.arange(5.0), np.ones((2, 5)), 2), {}),
        ((np.arange(5.0), np.arange(5.0), -1), {}),
        ((np.arange(5.0), np.arange(5.0), 2.0), {}),
        ((np.arange(5.0), None, 2), {}),
        ((np.arange(5.0), np.arange(5.0), 2), {"normalize": 1}),
        ((np.arange(5.0), np.arange(5.0), 2), {"normalize": np.bool_(True)}),
        ((np.arange(5.0), np.arange(5.0), 2), {"window": 2}),
    ],
)
def test_bad_arguments_raise_type_error(kv, args, kwargs):
    with pytest.raises(TypeError):
        kv.abjoin(*args, **kwargs)


def test_inputs_are_converted(kv):
    T1 = random_walk(31, 64)
    T2 = random_walk(32, 48)
    expected = kv.abjoin(T1, T2, 6)
    for a, b in [
        (T1.astype(np.float32), T2.astype(np.float32)),
        (np.round(T1).astype(np.int64), np.round(T2).astype(np.int64)),
        (np.repeat(T1, 2)[::2], T2),
    ]:
        np.testing.assert_array_equal(
            kv.abjoin(a, b, 6),
            kv.abjoin(np.ascontiguousarray(a, float), np.ascontiguousarray(b, float), 6),
        )
    np.testing.assert_array_equal(kv.abjoin(T1=T1, T2=T2, m=6, normalize=True), expected)
    readonly = T1.copy()
    readonly.flags.writeable = False
    result = kv.abjoin(readonly, T2, 6)
    assert result.flags.writeable and result.flags.owndata and result.dtype == np.float64
