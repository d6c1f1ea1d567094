"""The native interface is exported from the extension's shared object, so
that other native code can call it; internal instances stay hidden."""

import shutil
import subprocess

import pytest

import _korvane

EXPORTED = [
    "korvane::initialize()",
    "korvane::finalize()",
    "korvane::get_device_count()",
    "korvane::use_device(int)",
    "korvane::get_current_device()",
    "korvane::sliding_dot_product(double const*, double const*, double*, unsigned long, "
    "unsigned long)",
    "korvane::compute_mean_std(double const*, double*, double*, unsigned long, unsigned long)",
    "korvane::selfjoin(double const*, double*, unsigned long, unsigned long, bool)",
    "korvane::selfjoin_batch(double const*, double*, unsigned long, unsigned long, "
    "unsigned long, bool)",
    "korvane::abjoin(double const*, double const*, double*, unsigned long, unsigned long, "
    "unsigned long, bool)",
    "compute_mean_std(double const*, double*, double*, unsigned long, unsigned long)",
    "compute_squared_sum(double const*, double*, unsigned long, unsigned long)",
    "sliding_dot_product_fft(double const*, double const*, double*, unsigned long, unsigned long)",
    "sliding_dot_product_naive(double const*, double const*, double*, unsigned long, "
    "unsigned long)",
    "void stomp::selfjoin<true>(double const*, double*, unsigned long, unsigned long)",
    "void stomp::selfjoin<false>(double const*, double*, unsigned long, unsigned long)",
    "void stomp::selfjoin_rows<true>(double const*, double const*, double const*, double*, "
    "unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)",
    "void stomp::abjoin<true>(double const*, double const*, double*, unsigned long, "
    "unsigned long, unsigned long)",
    "void stomp::abjoin<false>(double const*, double const*, double*, unsigned long, "
    "unsigned long, unsigned long)",
    "void stomp::abjoin_rows<true>(double const*, double const*, double const*, double const*, "
    "double const*, double const*, double*, unsigned long, unsigned long, unsigned long, "
    "unsigned long)",
]


@pytest.fixture(scope="module")
def dynamic_symbols():
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", "-C", _korvane.__file__],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return {line.split(" ", 2)[2] for line in listing.splitlines() if line.count(" ") >= 2}


@pytest.mark.parametrize("symbol", EXPORTED)
def test_native_interface_is_exported(dynamic_symbols, symbol):
    assert symbol in dynamic_symbols


def test_internals_stay_hidden(dynamic_symbols):
    leaked = [s for s in dynamic_symbols if "pocketfft" in s or ("<false>" in s and "_rows" in s)]
    assert leaked == []
