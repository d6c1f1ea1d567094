"""selfjoin: the matrix profile of one series against itself, checked against
the brute-force reference."""

import concurrent.futures
import math
import re

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _korvane
import reference
from isolated_run import run_calls, run_script

MESSAGE = "Window size m must satisfy 1 <= m <= len(T)."
MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def series(n, seed=0):
    """A random walk with noise: neither flat nor periodic."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n)) + 0.1 * rng.standard_normal(n)


def assert_matches_reference(got, T, m, normalize):
    expected = reference.selfjoin(T, m, normalize)
    assert not np.isnan(got).any()
    # Squared distances: a distance near zero is the square root of a rounded
    # difference and carries the square root of its rounding error.
    np.testing.assert_allclose(got**2, expected**2, rtol=1e-9, atol=1e-9)


def window_cases():
    """n = m (one window), n = m + 1, W = 0 (n = m + e), W = 1, W = 2, and
    longer series, for every window size of the table."""
    for m in (1, 2, 3, 4, 5, 8, 17, 64):
        e = math.ceil(m / 4)
        for n in sorted({m, m + 1, m + e, m + e + 1, m + e + 2, 2 * m + 10, 4 * m + 40}):
            yield pytest.param(n, m, id=f"n{n}-m{m}")


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("n, m", window_cases())
def test_matches_reference(n, m, normalize):
    T = series(n, seed=1000 * n + m)
    assert_matches_reference(_korvane.selfjoin(T, m, normalize), T, m, normalize)


EXAMPLE = np.array([3, 1, 4, 1, 5, 9, 2, 6], dtype=np.float64)


@pytest.mark.parametrize(
    "T, m, normalize, expected",
    [
        (EXAMPLE, 4, False, np.sqrt([46, 43, 66, 46, 43])),
        (EXAMPLE, 4, True, [2.0412, 1.5488, 2.8989, 2.0412, 1.5488]),
        (series(12), 12, True, [math.sqrt(24)]),
        (series(12), 12, False, [np.inf]),
        (series(10), 8, True, [4, 4, 4]),
        (series(10), 8, False, [np.inf] * 3),
    ],
    ids=["raw-example", "znorm-example", "m=n-znorm", "m=n-raw", "W=0-znorm", "W=0-raw"],
)
def test_known_profiles(T, m, normalize, expected):
    np.testing.assert_allclose(_korvane.selfjoin(T, m, normalize), expected, atol=5e-5)


# Windows 0 and 3 are each other's only partners, and window 3 is the negative
# of window 0: both lie at distance sqrt(32), while windows 1 and 2 have no
# partner at all.
ALTERNATING = np.array([(-1.0) ** i for i in range(11)])


@pytest.mark.parametrize(
    "normalize, expected",
    [
        (True, [math.sqrt(32), 4, 4, math.sqrt(32)]),
        (False, [math.sqrt(32), np.inf, np.inf, math.sqrt(32)]),
    ],
    ids=["znorm", "raw"],
)
def test_anticorrelated_partner_keeps_its_true_distance(normalize, expected):
    np.testing.assert_allclose(_korvane.selfjoin(ALTERNATING, 8, normalize), expected)


@pytest.mark.parametrize("normalize", MODES)
def test_exact_copies_give_zero_not_nan(normalize):
    motif = np.random.default_rng(7).standard_normal(16)
    out = _korvane.selfjoin(np.tile(motif, 20), 8, normalize)
    assert np.isfinite(out).all()
    assert out.max() < 1e-6


def test_scaled_and_shifted_copies_are_z_normalized_matches():
    x = series(100, seed=8)
    T = np.concatenate([x, 2.5 * x + 40.0])
    out = _korvane.selfjoin(T, 10, True)
    assert_matches_reference(out, T, 10, True)
    assert out[:91].max() < 1e-5


@pytest.mark.parametrize("normalize", MODES)
def test_flat_stretch_never_becomes_a_neighbour(normalize):
    T = series(200, seed=9)
    T[80:120] = T[80]
    out = _korvane.selfjoin(T, 10, normalize)
    assert_matches_reference(out, T, 10, normalize)
    if normalize:
        assert np.isinf(out[80:111]).all()
        assert np.isfinite(np.delete(out, np.s_[80:111])).all()


@pytest.mark.parametrize(
    "n, m, normalize, expected",
    [
        (50, 8, True, [np.inf] * 43),
        (50, 8, False, [0.0] * 43),
        (10, 8, True, [4, 4, 4]),
        (10, 8, False, [np.inf] * 3),
    ],
    ids=["znorm", "raw", "partnerless-znorm", "partnerless-raw"],
)
def test_constant_series(n, m, normalize, expected):
    np.testing.assert_array_equal(_korvane.selfjoin(np.full(n, 3.0), m, normalize), expected)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize("normalize", MODES)
def test_nonfinite_value_affects_only_its_windows(normalize, bad):
    T = series(300, seed=10)
    T[150] = bad
    out = _korvane.selfjoin(T, 12, normalize)
    assert np.isposinf(out[139:151]).all()
    assert np.isfinite(np.delete(out, np.s_[139:151])).all()
    assert_matches_reference(out, T, 12, normalize)


@pytest.mark.parametrize(
    "normalize, expected",
    [(True, [np.inf, 4, 4]), (False, [np.inf] * 3)],
    ids=["znorm", "raw"],
)
def test_nonfinite_goes_before_partnerless(normalize, expected):
    T = series(10)
    T[0] = np.nan
    np.testing.assert_array_equal(_korvane.selfjoin(T, 8, normalize), expected)


@pytest.mark.parametrize("normalize", MODES)
def test_series_of_missing_values(normalize):
    T = np.full(30, np.nan)
    T[::7] = np.inf
    np.testing.assert_array_equal(_korvane.selfjoin(T, 5, normalize), [np.inf] * 26)


def sampled_reference(T, m, normalize, windows):
    """Exact distance of each of the given windows to its nearest window
    outside the exclusion zone, over all candidates."""
    W = sliding_window_view(T, m)
    if normalize:
        W = W - W.mean(axis=1, keepdims=True)
        W = W / np.sqrt((W**2).mean(axis=1, keepdims=True))
    positions = np.arange(len(W))
    e = math.ceil(m / 4)
    out = []
    for i in windows:
        d = np.sqrt(((W - W[i]) ** 2).sum(axis=1))
        d[np.abs(positions - i) <= e] = np.inf
        out.append(d.min())
    return np.array(out)


@pytest.fixture(scope="module")
def offset_walk():
    return 1e6 + np.cumsum(np.random.default_rng(11).standard_normal(20000))


@pytest.mark.parametrize("normalize", MODES)
def test_large_offset_keeps_full_precision(offset_walk, normalize):
    m = 100
    out = _korvane.selfjoin(offset_walk, m, normalize)
    l = len(out)
    windows = np.concatenate([[0, l - 1], np.random.default_rng(12).choice(l, 200, False)])
    expected = sampled_reference(offset_walk, m, normalize, windows)
    np.testing.assert_allclose(out[windows], expected, rtol=0, atol=1e-6)


def thread_cases():
    """Row counts W from 0 to above the largest thread count, so that blocks
    outnumber rows, match them, and split them unevenly."""
    for m in (4, 8, 17):
        e = math.ceil(m / 4)
        for W in (0, 1, 2, 3, 5, 8, 9, 101):
            n = W + e + m
            for normalize in (True, False):
                yield series(n, seed=n), m, normalize
    T = series(400, seed=13)
    T[[50, 51, 300]] = [np.nan, np.inf, np.nan]
    T[200:230] = 1.0
    yield T, 16, True
    yield T, 16, False


@pytest.mark.parametrize("threads", [1, 2, 3, 8])
def test_every_thread_count_gives_the_reference(threads):
    cases = list(thread_cases())
    results = run_calls([("selfjoin", case) for case in cases], threads)
    for (T, m, normalize), got in zip(cases, results):
        assert_matches_reference(got, T, m, normalize)


def test_concurrent_python_threads_match_serial_calls():
    rng = np.random.default_rng(14)
    jobs = []
    for i in range(6):
        normalize = i % 2 == 0
        jobs.append((_korvane.selfjoin, (series(1500 + 100 * i, seed=i), 30, normalize)))
        jobs.append((_korvane.selfjoin_batch, (rng.standard_normal((5, 400)), 20, normalize)))
    serial = [f(*args) for f, args in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        concurrent_results = list(pool.map(lambda job: job[0](*job[1]), jobs * 3))
    for expected, got in zip(serial * 3, concurrent_results):
        np.testing.assert_array_equal(got, expected)


# Lowers the address-space limit just enough for the result buffer of a large
# call, so that the join's own working arrays cannot be allocated; the call must
# raise MemoryError and leave the process able to compute.
MEMORY_EXHAUSTION = """
import re, resource
import numpy as np
import _korvane

def address_space():
    status = open("/proc/self/status").read()
    return int(re.search(r"VmSize:\\s+(\\d+) kB", status).group(1)) * 1024

_korvane.initialize()
small = {small}
expected = _korvane.{function}(small, 20)
large = {large}
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + {headroom}, hard))
for normalize in (True, False):
    try:
        _korvane.{function}(large, 100, normalize)
    except MemoryError:
        print("MemoryError")
np.testing.assert_array_equal(_korvane.{function}(small, 20), expected)
print("still computing")
"""


def run_out_of_memory(function, small, large, headroom, threads=2):
    code = MEMORY_EXHAUSTION.format(function=function, small=small, large=large, headroom=headroom)
    return run_script(code, threads).decode().splitlines()


def test_exhausted_memory_raises_memory_error():
    # 4e6 values: a 32 MB result fits in the headroom, the working copy does not.
    out = run_out_of_memory(
        "selfjoin",
        "np.sin(np.arange(500) * 0.1)",
        "np.random.default_rng(0).standard_normal(4_000_000)",
        headroom=48 << 20,
    )
    assert out == ["MemoryError", "MemoryError", "still computing"]


@pytest.mark.parametrize(
    "kwargs, expected",
    [({}, "znorm"), ({"normalize": True}, "znorm"), ({"normalize": False}, "raw")],
)
def test_normalize_argument(kwargs, expected):
    T = series(40)
    want = reference.selfjoin(T, 6, expected == "znorm")
    np.testing.assert_allclose(_korvane.selfjoin(T=T, m=6, **kwargs), want, rtol=1e-9)


@pytest.mark.parametrize("m, length", [(3, 8), (10, 1)])
def test_result_is_a_new_float64_array(m, length):
    T = series(10)
    out = _korvane.selfjoin(T, m)
    assert out.dtype == np.float64 and out.shape == (length,)
    assert out.flags.writeable and out.flags.owndata and out.flags.c_contiguous
    assert not np.shares_memory(out, T)


@pytest.mark.parametrize("n, m", [(10, 11), (10, 0), (0, 0), (0, 1)])
def test_window_size_out_of_range(n, m):
    with pytest.raises(ValueError, match=f"^{re.escape(MESSAGE)}$"):
        _korvane.selfjoin(np.zeros(n), m)


@pytest.mark.parametrize(
    "args",
    [
        (np.zeros(10), -1),
        (np.zeros((2, 10)), 3),
        ([1.0, 2.0, 3.0], 2),
        (np.zeros(10), 3, 1),
        (np.zeros(10), 3, None),
        (np.zeros(10), 3, np.bool_(True)),
    ],
    ids=["negative-m", "2-d", "list", "normalize=1", "normalize=None", "numpy-bool"],
)
def test_arguments_that_do_not_convert(args):
    with pytest.raises(TypeError):
        _korvane.selfjoin(*args)


@pytest.mark.parametrize(
    "convert",
    [
        lambda T: T.astype(np.float32),
        lambda T: np.round(T * 10).astype(np.int64),
        lambda T: np.repeat(T, 2)[::2],
        lambda T: np.asfortranarray(T),
    ],
    ids=["float32", "int64", "strided", "fortran"],
)
def test_other_array_forms_are_converted(convert):
    T = convert(series(60))
    expected = _korvane.selfjoin(np.ascontiguousarray(T, dtype=np.float64), 7)
    np.testing.assert_array_equal(_korvane.selfjoin(T, 7), expected)


def test_read_only_input():
    T = series(50)
    T.flags.writeable = False
    assert_matches_reference(_korvane.selfjoin(T, 5), T, 5, True)


def test_requires_initialization():
    _korvane.finalize()
    try:
        for m in (3, 0):
            with pytest.raises(RuntimeError, match="^korvane not initialized. Call initialize"):
                _korvane.selfjoin(np.zeros(10), m)
    finally:
        _korvane.initialize()
