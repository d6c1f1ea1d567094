"""Argument conversion, checks and results of the computing wrappers."""

import numpy as np
import pytest

WINDOW_MESSAGE = "Window size m must satisfy 1 <= m <= len(T)."


@pytest.fixture
def series():
    return np.random.default_rng(7).standard_normal(10)


@pytest.mark.parametrize("m, length", [(1, 10), (3, 8), (10, 1)])
def test_compute_mean_std_lengths(kv, series, m, length):
    mean, std = kv.compute_mean_std(series, m)
    assert mean.shape == std.shape == (length,)
    assert mean.dtype == std.dtype == np.float64


@pytest.mark.parametrize("m", [0, 11, 2**64 - 1])
def test_window_size_out_of_range(kv, series, m):
    with pytest.raises(ValueError, match=r"^Window size m must satisfy 1 <= m <= len\(T\)\.$"):
        kv.compute_mean_std(series, m)


def test_empty_series_rejects_every_window(kv):
    for m in (0, 1, 2):
        with pytest.raises(ValueError, match="Window size"):
            kv.compute_mean_std(np.empty(0), m)


@pytest.mark.parametrize("q_len, expected", [(2, 4), (5, 1)])
def test_sliding_dot_product_lengths(kv, q_len, expected):
    assert kv.sliding_dot_product(np.arange(5.0), np.ones(q_len)).shape == (expected,)


@pytest.mark.parametrize("q_len", [0, 6])
def test_sliding_dot_product_query_length_checked(kv, q_len):
    with pytest.raises(ValueError) as info:
        kv.sliding_dot_product(np.arange(5.0), np.ones(q_len))
    assert str(info.value) == WINDOW_MESSAGE


@pytest.mark.parametrize(
    "T, m",
    [
        ([1.0, 2.0, 3.0], 2),  # a list is not an array
        (np.zeros((3, 3)), 2),  # wrong number of dimensions
        (None, 2),
        (np.arange(5.0), -1),  # negative window size
        (np.arange(5.0), 1.5),
        (np.arange(5.0), "2"),
    ],
)
def test_unconvertible_arguments_raise_type_error(kv, T, m):
    with pytest.raises(TypeError):
        kv.compute_mean_std(T, m)


def _reference_mean_std(T, m):
    W = np.lib.stride_tricks.sliding_window_view(np.asarray(T, dtype=np.float64), m)
    return W.mean(axis=1), W.std(axis=1)


@pytest.mark.parametrize(
    "make",
    [
        lambda x: x.astype(np.float32),
        lambda x: np.round(x * 100).astype(np.int64),
        lambda x: np.asfortranarray(np.stack([x, x]))[0],  # strided row of an F array
        lambda x: np.repeat(x, 2)[::2],  # strided view
        lambda x: x[::-1],  # negative stride
    ],
    ids=["float32", "int64", "fortran-row", "strided", "reversed"],
)
def test_inputs_are_converted(kv, make):
    x = make(np.random.default_rng(3).standard_normal(40))
    mean, std = kv.compute_mean_std(x, 5)
    ref_mean, ref_std = _reference_mean_std(np.ascontiguousarray(x, dtype=np.float64), 5)
    np.testing.assert_allclose(mean, ref_mean, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(std, ref_std, rtol=1e-9, atol=1e-12)


def test_read_only_input_is_accepted(kv):
    x = np.arange(8.0)
    x.setflags(write=False)
    np.testing.assert_allclose(kv.sliding_dot_product(x, np.ones(3)), [3, 6, 9, 12, 15, 18])


def test_results_are_new_owning_writable_arrays(kv):
    x = np.arange(8.0)
    mean, std = kv.compute_mean_std(x, 3)
    sdp = kv.sliding_dot_product(x, np.ones(3))
    for result in (mean, std, sdp):
        assert result.flags.owndata and result.flags.writeable and result.flags.c_contiguous
        assert not np.shares_memory(result, x)
    before = sdp.copy()
    x[:] = 100.0
    np.testing.assert_array_equal(sdp, before)
