"""Every computing function against hostile arguments: each one gets the
documented TypeError, ValueError or MemoryError, or, where the argument can
be converted, exactly the result of its float64 C-ordered copy."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided, sliding_window_view

from calls import COMPUTING, JOINS, WINDOWED, assert_same_result, needs_plain_allocator, require

WINDOW_MESSAGE = r"^Window size m must satisfy 1 <= m <= len\(T\)\.$"
N = 16


@pytest.fixture
def series():
    # Small integers, so that every integer and float dtype holds them exactly.
    return np.random.default_rng(11).integers(-4, 5, N).astype(np.float64)


def ids(value):
    return repr(value)[:40]


def reject_arguments(kv, fn, args, error, match=None):
    with pytest.raises(error, match=match):
        fn.call(kv, args)


@pytest.mark.parametrize("fn", WINDOWED, ids=str)
@pytest.mark.parametrize("m", [0, N + 1, 2**64 - 1], ids=ids)
def test_window_size_out_of_range(kv, fn, series, m):
    require(fn.name)
    reject_arguments(kv, fn, fn.arguments(series, m), ValueError, WINDOW_MESSAGE)


@pytest.mark.parametrize("fn", WINDOWED, ids=str)
@pytest.mark.parametrize(
    "m", [-1, 2**64, 1.5, np.float64(3.0), "3", None, np.True_, 3 + 0j, [3]], ids=ids
)
def test_window_size_that_is_no_size_t(kv, fn, series, m):
    require(fn.name)
    reject_arguments(kv, fn, fn.arguments(series, m), TypeError)


# Python's bool is an int (True == 1) and NumPy integers and 0-d integer
# arrays implement __index__: all of them are window sizes like the int.
@pytest.mark.parametrize("fn", WINDOWED, ids=str)
@pytest.mark.parametrize(
    "m, same_as", [(True, 1), (np.int64(3), 3), (np.uint8(3), 3), (np.array(3), 3)], ids=ids
)
def test_integer_like_window_sizes(kv, fn, series, m, same_as):
    require(fn.name)
    assert_same_result(
        fn.call(kv, fn.arguments(series, m)), fn.call(kv, fn.arguments(series, same_as))
    )


@pytest.mark.parametrize("fn", WINDOWED, ids=str)
def test_false_is_window_size_zero(kv, fn, series):
    require(fn.name)
    reject_arguments(kv, fn, fn.arguments(series, False), ValueError, WINDOW_MESSAGE)


@pytest.mark.parametrize("fn", JOINS, ids=str)
@pytest.mark.parametrize("normalize", [1, 0, None, np.True_, "True", 1.0], ids=ids)
def test_normalize_accepts_only_true_and_false(kv, fn, series, normalize):
    require(fn.name)
    reject_arguments(kv, fn, fn.arguments(series, 4, normalize), TypeError)


def array_cases():
    """(function, index of an array argument) for every array argument."""
    return [
        pytest.param(fn, slot, id=f"{fn}-arg{slot}") for fn in COMPUTING for slot in fn.array_slots
    ]


def replaced(fn, series, slot, make, m=4):
    """Valid arguments with the array at `slot` passed through `make`."""
    args = fn.arguments(series, m)
    args[slot] = make(args[slot])
    return args


def unaligned(a):
    """The same values at an address that is not a multiple of 8."""
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)[1:]
    view = raw.view(np.float64).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


def overlapping_rows(a):
    """A view whose rows overlap in memory: row i starts one value after row
    i - 1 (1-D: one column of such a view)."""
    windows = sliding_window_view(a.ravel(), a.shape[-1] - 3)
    return windows[:, 0] if a.ndim == 1 else windows[:3]


CONVERTED = {
    "bool": lambda a: a > 0,
    "int8": lambda a: a.astype(np.int8),
    "uint8": lambda a: a.astype(np.uint8),
    "int64": lambda a: a.astype(np.int64),
    "uint64": lambda a: a.astype(np.uint64),
    "float16": lambda a: a.astype(np.float16),
    "float32": lambda a: a.astype(np.float32),
    "reversed": lambda a: a[::-1],
    "every-other": lambda a: np.repeat(a, 2, axis=-1)[..., ::2],
    "fortran-order": lambda a: np.asfortranarray(a),
    "zero-stride": lambda a: np.broadcast_to(a.flat[0], a.shape),
    "overlapping": overlapping_rows,
    "unaligned": unaligned,
    "read-only": lambda a: np.frombuffer(a.tobytes(), dtype=np.float64).reshape(a.shape),
}


@pytest.mark.parametrize("fn, slot", array_cases())
@pytest.mark.parametrize("make", CONVERTED.values(), ids=CONVERTED.keys())
def test_convertible_arrays_give_the_result_of_their_float64_copy(kv, series, fn, slot, make):
    require(fn.name)
    args = replaced(fn, series, slot, make)
    expected = list(args)
    expected[slot] = np.ascontiguousarray(args[slot], dtype=np.float64)
    assert_same_result(fn.call(kv, args), fn.call(kv, expected))


REJECTED = {
    "complex128": lambda a: a.astype(np.complex128),
    "complex64": lambda a: a.astype(np.complex64),
    "object": lambda a: a.astype(object),
    "datetime64": lambda a: a.astype(np.int64).astype("datetime64[s]"),
    "timedelta64": lambda a: a.astype(np.int64).astype("timedelta64[s]"),
    "str": lambda a: a.astype(str),
    "bytes": lambda a: a.astype(bytes),
    "void": lambda a: a.view("V8"),
    "structured": lambda a: a.view([("x", np.float64)]),
    "longdouble": lambda a: a.astype(np.longdouble),
    # NumPy can swap the byte order, but the binding layer does not ask it to.
    "big-endian": lambda a: a.astype(">f8"),
    "list": lambda a: a.tolist(),
    "bytes-object": lambda a: a.tobytes(),
    "none": lambda a: None,
    "zero-dim": lambda a: np.array(1.0),
    "one-more-dim": lambda a: a[np.newaxis],
    "one-less-dim": lambda a: a[0] if a.ndim == 2 else np.float64(a[0]),
    # A copy of this size cannot be made, so the conversion fails.
    "huge-zero-stride": lambda a: np.broadcast_to(1.0, (2**58,) if a.ndim == 1 else (2**29, 2**29)),
}


@pytest.mark.parametrize("fn, slot", array_cases())
@pytest.mark.parametrize("make", REJECTED.values(), ids=REJECTED.keys())
def test_unconvertible_arrays_raise_type_error(kv, series, fn, slot, make):
    require(fn.name)
    reject_arguments(kv, fn, replaced(fn, series, slot, make), TypeError)


@pytest.mark.parametrize("fn, slot", array_cases())
@pytest.mark.parametrize("m", [0, 1])
def test_empty_series_reject_every_window(kv, series, fn, slot, m):
    require(fn.name)
    args = replaced(fn, series, slot, lambda a: a[..., :0], m=max(m, 1))
    if fn.has_window:
        args[fn.slots.index("m")] = m
    reject_arguments(kv, fn, args, ValueError, WINDOW_MESSAGE)


def test_batch_of_no_series(kv):
    require("selfjoin_batch")
    for normalize in (True, False):
        out = kv.selfjoin_batch(np.empty((0, N)), 5, normalize)
        assert out.shape == (0, N - 4) and out.dtype == np.float64


def lying_about_size(shape):
    """A C-contiguous view over a single value that claims `shape`: the
    binding layer takes it in place, and the result buffer, allocated before
    anything is read, cannot be had. Never read such an array."""
    strides = (shape[1] * 8, 8) if len(shape) == 2 else (8,)
    view = as_strided(np.zeros(1), shape=shape, strides=strides, writeable=False)
    assert view.flags.c_contiguous
    return view


HUGE = [
    ("sliding_dot_product", lambda: (lying_about_size((2**59,)), np.ones(3))),
    ("compute_mean_std", lambda: (lying_about_size((2**59,)), 3)),
    ("selfjoin", lambda: (lying_about_size((2**59,)), 3, True)),
    ("selfjoin_batch", lambda: (lying_about_size((2**30, 2**29)), 3, True)),
    ("selfjoin_batch", lambda: (lying_about_size((2**59, 1)), 1, False)),
    ("selfjoin_batch", lambda: (lying_about_size((1, 2**59)), 3, False)),
    ("abjoin", lambda: (lying_about_size((2**59,)), np.ones(8), 3, True)),
]


@needs_plain_allocator
@pytest.mark.parametrize("name, make", HUGE, ids=[h[0] for h in HUGE])
def test_result_too_large_raises_memory_error(kv, series, name, make):
    require(name)
    with pytest.raises(MemoryError):
        getattr(kv, name)(*make())
    # The module keeps working.
    kv.compute_mean_std(series, 3)


def test_query_longer_than_a_huge_series_is_checked_first(kv):
    with pytest.raises(ValueError, match=WINDOW_MESSAGE):
        kv.sliding_dot_product(np.ones(3), lying_about_size((2**59,)))
