"""Window means and standard deviations against a two-pass reference."""

import numpy as np
import pytest

from reference import window_mean_std


def test_small_example(kv):
    mean, std = kv.compute_mean_std(np.array([1.0, 2, 3, 4]), 2)
    np.testing.assert_array_equal(mean, [1.5, 2.5, 3.5])
    np.testing.assert_array_equal(std, [0.5, 0.5, 0.5])


@pytest.mark.parametrize("m", [1, 2, 3, 7, 64, 100, 999, 1000])
@pytest.mark.parametrize("offset", [0.0, 1e4, 1e8])
def test_random_walk_with_offset(kv, m, offset):
    rng = np.random.default_rng(m)
    T = offset + np.cumsum(rng.standard_normal(1000))
    mean, std = kv.compute_mean_std(T, m)
    ref_mean, ref_std = window_mean_std(T, m)
    np.testing.assert_allclose(mean, ref_mean, rtol=1e-12)
    if m > 1:
        np.testing.assert_allclose(std, ref_std, rtol=1e-9)
    else:
        assert np.all(std == 0.0)


@pytest.mark.parametrize("spike", [1e10, -1e15, 1e150])
def test_windows_after_a_huge_spike(kv, spike):
    rng = np.random.default_rng(1)
    T = rng.standard_normal(600)
    T[100] = spike
    mean, std = kv.compute_mean_std(T, 50)
    ref_mean, ref_std = window_mean_std(T, 50)
    clean = np.arange(len(mean)) > 100  # windows that no longer hold the spike
    np.testing.assert_allclose(mean[clean], ref_mean[clean], rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(std[clean], ref_std[clean], rtol=1e-9)


def test_large_value_then_small_single_value(kv):
    mean, std = kv.compute_mean_std(np.array([1e10, 1.0]), 1)
    np.testing.assert_array_equal(mean, [1e10, 1.0])
    np.testing.assert_array_equal(std, [0.0, 0.0])


@pytest.mark.parametrize("value", [5.0, 0.1, -3.3e7, 1e-300])
def test_flat_windows_have_exactly_zero_deviation(kv, value):
    T = np.concatenate([np.random.default_rng(2).standard_normal(30), np.full(20, value)])
    mean, std = kv.compute_mean_std(T, 8)
    flat = slice(30, 43)
    assert np.all(std[flat] == 0.0)
    assert np.all(mean[flat] == value)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_value_stays_in_its_windows(kv, bad):
    T = np.random.default_rng(4).standard_normal(60)
    T[25] = bad
    m = 6
    mean, std = kv.compute_mean_std(T, m)
    ref_mean, ref_std = window_mean_std(T, m)
    holds = (np.arange(len(mean)) <= 25) & (np.arange(len(mean)) > 25 - m)
    np.testing.assert_allclose(mean[~holds], ref_mean[~holds], rtol=1e-12)
    np.testing.assert_allclose(std[~holds], ref_std[~holds], rtol=1e-9)
    assert not np.isfinite(mean[holds]).any() and np.isnan(std[holds]).all()
    expected_mean = np.nan if np.isnan(bad) else bad
    np.testing.assert_array_equal(mean[holds], expected_mean)


def test_whole_series_window(kv):
    T = np.random.default_rng(5).standard_normal(33)
    mean, std = kv.compute_mean_std(T, 33)
    np.testing.assert_allclose(mean, [T.mean()], rtol=1e-12)
    np.testing.assert_allclose(std, [T.std()], rtol=1e-12)
