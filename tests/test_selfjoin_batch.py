"""selfjoin_batch: the self-join profiles of every row of a 2-D array, checked
row by row against the brute-force reference."""

import math
import re

import numpy as np
import pytest

import _korvane
import reference
from isolated_run import run_calls, run_script

MESSAGE = "Window size m must satisfy 1 <= m <= len(T)."
MODES = [pytest.param(True, id="znorm"), pytest.param(False, id="raw")]


def walks(batch, n, seed=0):
    """Random walks with noise, one per row."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal((batch, n)), axis=1) + 0.1 * rng.standard_normal(
        (batch, n)
    )


def assert_rows_match_reference(got, T, m, normalize):
    assert got.shape == (T.shape[0], T.shape[1] - m + 1)
    assert not np.isnan(got).any()
    for row, series in zip(got, T):
        expected = reference.selfjoin(series, m, normalize)
        # Squared distances: a distance near zero is the square root of a
        # rounded difference and carries the square root of its rounding error.
        np.testing.assert_allclose(row**2, expected**2, rtol=1e-9, atol=1e-9)


def window_cases():
    """n = m, n = m + 1, W = 0 (n = m + e), W = 1 and longer series."""
    for m in (1, 2, 4, 5, 8, 17, 64):
        e = math.ceil(m / 4)
        for n in sorted({m, m + 1, m + e, m + e + 1, 3 * m + 20}):
            yield pytest.param(n, m, id=f"n{n}-m{m}")


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("n, m", window_cases())
def test_matches_reference(n, m, normalize):
    T = walks(3, n, seed=1000 * n + m)
    assert_rows_match_reference(_korvane.selfjoin_batch(T, m, normalize), T, m, normalize)


@pytest.mark.parametrize(
    "n, m, normalize, expected",
    [
        (8, 7, True, [math.sqrt(14)] * 2),
        (8, 7, False, [np.inf] * 2),
        (9, 9, True, [math.sqrt(18)]),
        (9, 9, False, [np.inf]),
    ],
    ids=["W=0-znorm", "W=0-raw", "m=n-znorm", "m=n-raw"],
)
def test_series_without_pairs(n, m, normalize, expected):
    out = _korvane.selfjoin_batch(walks(4, n), m, normalize)
    np.testing.assert_allclose(out, [expected] * 4)


@pytest.mark.parametrize("normalize, lonely", [(True, 4.0), (False, np.inf)], ids=["znorm", "raw"])
def test_partnerless_window_between_partnered_ones(normalize, lonely):
    # n = 12, m = 8: window 2 has no partner; windows 0, 1, 3 and 4 do.
    T = walks(2, 12, seed=3)
    out = _korvane.selfjoin_batch(T, 8, normalize)
    assert (out[:, 2] == lonely).all()
    assert_rows_match_reference(out, T, 8, normalize)


@pytest.mark.parametrize("normalize", MODES)
def test_empty_batch(normalize):
    out = _korvane.selfjoin_batch(np.zeros((0, 100)), 10, normalize)
    assert out.shape == (0, 91) and out.dtype == np.float64


@pytest.mark.parametrize("normalize", MODES)
def test_rows_are_independent_series(normalize):
    """Each row follows the rules for its own series alone: a repeated row
    repeats its profile, and missing values, a flat stretch or a large offset
    in one row change nothing in the others."""
    T = walks(6, 300, seed=4)
    T[1] = T[0]
    T[2, 100] = np.nan
    T[3, 50:90] = 2.0
    T[4] += 1e6
    out = _korvane.selfjoin_batch(T, 12, normalize)
    np.testing.assert_array_equal(out[1], out[0])
    assert_rows_match_reference(out, T, 12, normalize)
    alone = _korvane.selfjoin_batch(np.delete(T, [2, 3, 4], axis=0), 12, normalize)
    np.testing.assert_array_equal(alone, out[[0, 1, 5]])


@pytest.mark.parametrize("normalize", MODES)
@pytest.mark.parametrize("batch, n, m", [(19, 256, 32), (8, 100, 8), (13, 700, 50), (9, 40, 1)])
def test_series_folded_together_get_their_profiles_alone(batch, n, m, normalize):
    """Eight or more short series fold several at a time, one per vector lane
    (four with AVX2), the rest one by one: every series gets exactly the
    profile it gets alone, whatever shares its fold (missing values, a stretch
    at rest, an outlier, a sentinel, a level shift of 1e6, a flat series, an
    exact repeat), and the ordinary ones match the reference."""
    T = walks(batch, n, seed=batch * n + m)
    rest = np.random.default_rng(1).standard_normal(n // 2)
    T[1, n // 3 : n // 3 + 4] = np.nan
    T[2, n // 4 : n // 4 + n // 2] = 7.0 + 1e-11 * rest[: n // 2]
    T[3, n // 4] = 1e300
    T[4, n // 5] = -9999.0
    T[5, n // 2 :] += 1e6  # a level far from the series' centre for half its windows
    T[6] = 3.0
    T[7, n // 2 :] = T[7, : n - n // 2]
    out = _korvane.selfjoin_batch(T, m, normalize)
    for i in range(batch):
        np.testing.assert_array_equal(
            out[i], _korvane.selfjoin_batch(T[i : i + 1], m, normalize)[0]
        )
    ordinary = [0, *range(8, batch)]
    assert_rows_match_reference(out[ordinary], T[ordinary], m, normalize)


def test_threads_with_a_row_each_hold_no_lanes(run_python):
    """Eight rows on eight threads: each thread folds its one row alone, and
    holds neither the lanes' copies nor their prepared series (7 MB or more a
    thread at this length)."""
    done = run_python(
        """
        import resource
        import numpy as np
        import _korvane
        _korvane.initialize()
        X = np.cumsum(np.random.default_rng(0).standard_normal((8, 16_000)), axis=1)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        _korvane.selfjoin_batch(X, 64)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
        """,
        threads=8,
    )
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 30  # MB of peak memory the call added: 6 here


@pytest.mark.parametrize("normalize", MODES)
def test_single_row_agrees_with_selfjoin(normalize):
    T = walks(1, 2000, seed=5)
    np.testing.assert_allclose(
        _korvane.selfjoin_batch(T, 40, normalize)[0],
        _korvane.selfjoin(T[0], 40, normalize),
        rtol=1e-10,
    )


@pytest.mark.parametrize("threads", [1, 2, 3, 8])
def test_every_thread_count_gives_the_reference(threads):
    # Batches smaller than, equal to and not divisible by the thread count.
    cases = [
        (walks(batch, 60 + batch, seed=batch), 8, normalize)
        for batch in (1, 2, 3, 5, 8, 11, 17, 40)
        for normalize in (True, False)
    ]
    results = run_calls([("selfjoin_batch", case) for case in cases], threads)
    for (T, m, normalize), got in zip(cases, results):
        assert_rows_match_reference(got, T, m, normalize)


# Lowers the address-space limit so that the result fits but the per-thread
# working arrays, allocated inside the parallel region, do not; the call must
# raise MemoryError and leave the process able to compute.
MEMORY_EXHAUSTION = """
import re, resource
import numpy as np
import _korvane

def address_space():
    status = open("/proc/self/status").read()
    return int(re.search(r"VmSize:\\s+(\\d+) kB", status).group(1)) * 1024

_korvane.initialize()
small = np.sin(np.arange(1000) * 0.1).reshape(2, 500)
expected = _korvane.selfjoin_batch(small, 20)
large = np.random.default_rng(0).standard_normal((2, 4_000_000))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
# The 64 MB result fits; each thread's 100+ MB of working arrays do not.
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (96 << 20), hard))
for normalize in (True, False):
    try:
        _korvane.selfjoin_batch(large, 100, normalize)
    except MemoryError:
        print("MemoryError")
np.testing.assert_array_equal(_korvane.selfjoin_batch(small, 20), expected)
print("still computing")
"""


def test_exhausted_memory_raises_memory_error():
    out = run_script(MEMORY_EXHAUSTION, threads=2).decode().splitlines()
    assert out == ["MemoryError", "MemoryError", "still computing"]


@pytest.mark.parametrize("shape, m", [((4, 100), 10), ((0, 100), 10), ((3, 5), 5)])
def test_result_shape(shape, m):
    out = _korvane.selfjoin_batch(np.ones(shape), m, False)
    assert out.shape == (shape[0], shape[1] - m + 1) and out.dtype == np.float64
    assert out.flags.writeable and out.flags.owndata and out.flags.c_contiguous


@pytest.mark.parametrize("shape, m", [((4, 100), 101), ((4, 100), 0), ((0, 100), 101), ((4, 0), 1)])
def test_window_size_out_of_range(shape, m):
    with pytest.raises(ValueError, match=f"^{re.escape(MESSAGE)}$"):
        _korvane.selfjoin_batch(np.zeros(shape), m)


@pytest.mark.parametrize(
    "args",
    [
        (np.zeros(10), 3),
        (np.zeros((2, 2, 10)), 3),
        (np.zeros((2, 10)), -1),
        (np.zeros((2, 10)), 3, 1),
        (np.zeros((2, 10)), 3, None),
    ],
    ids=["1-d", "3-d", "negative-m", "normalize=1", "normalize=None"],
)
def test_arguments_that_do_not_convert(args):
    with pytest.raises(TypeError):
        _korvane.selfjoin_batch(*args)


@pytest.mark.parametrize(
    "convert",
    [lambda T: T.astype(np.float32), lambda T: np.asfortranarray(T), lambda T: T[:, ::2]],
    ids=["float32", "fortran", "strided"],
)
def test_other_array_forms_are_converted(convert):
    T = convert(walks(3, 80))
    expected = _korvane.selfjoin_batch(np.ascontiguousarray(T, dtype=np.float64), 6)
    np.testing.assert_array_equal(_korvane.selfjoin_batch(T, 6), expected)


def test_keywords_and_default():
    T = walks(2, 50)
    np.testing.assert_array_equal(
        _korvane.selfjoin_batch(T=T, m=5), _korvane.selfjoin_batch(T, 5, True)
    )
    assert_rows_match_reference(_korvane.selfjoin_batch(T=T, m=5, normalize=False), T, 5, False)


def test_requires_initialization():
    _korvane.finalize()
    try:
        with pytest.raises(RuntimeError, match="^korvane not initialized. Call initialize"):
            _korvane.selfjoin_batch(np.zeros((2, 10)), 3)
    finally:
        _korvane.initialize()
