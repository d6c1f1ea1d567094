"""The kernels' two instruction sets: the tile kernel and the main pass of the
k nearest neighbours. Both instances fold every pair with the same operations
in the same order (a vector step only groups columns), and the lists of the k
nearest see their pairs in the same order, so every join gives bit-for-bit
the same result under either; KORVANE_ISA chooses one at import, and a name
that is unknown gives an ImportError."""

import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
from tests.isolated_run import run_script

# Every way into the kernels, on series with what a kernel step must get right:
# lengths that leave partial vector steps at both ends of a row and a tile
# wider than one column chunk, a NaN run, an outlier of -9999, a stretch at
# rest with noise of 1e-11, and an AB side of a few hundred values; and for
# the k nearest neighbours a series of small whole numbers, whose raw pairs
# tie exactly, so that the lists keep the same one of two equal scores.
_JOINS = r"""
import os, pickle, sys
import numpy as np
import _korvane
import korvane
from korvane import _native

_korvane.initialize()
rng = np.random.default_rng(18)
T = np.cumsum(rng.standard_normal(2711))
T[900:940] = np.nan
T[1500] = -9999.0
T[1800:2100] = 3.0 + 1e-11 * rng.standard_normal(300)
other = np.cumsum(rng.standard_normal(1303))
short = other[:413].copy()
batch = np.cumsum(rng.standard_normal((5, 701)), axis=1)
ties, other_ties = (rng.integers(-2, 3, size).astype(float) for size in (1500, 700))

out = {"isa": _native.kernel_isa()}
for normalize in (True, False):
    for m in (7, 100):
        key = f"{normalize}-{m}"
        out["selfjoin", key] = _korvane.selfjoin(T, m, normalize)
        out["abjoin", key] = _korvane.abjoin(T, other, m, normalize)
        out["abjoin short rows", key] = _korvane.abjoin(short, T, m, normalize)
        out["abjoin short columns", key] = _korvane.abjoin(T, short, m, normalize)
        profile = korvane.matrix_profile(T, m, normalize=normalize)
        out["matrix_profile", key] = (profile.distances, profile.indices,
                                      profile.left_distances, profile.left_indices,
                                      profile.right_distances, profile.right_indices)
        ab = korvane.matrix_profile(T, m, normalize=normalize, other=other)
        out["matrix_profile ab", key] = (ab.distances, ab.indices)
        for name, series, against in (("", T, other), (" ties", ties, other_ties)):
            nearest = korvane.matrix_profile(series, m, k=4, normalize=normalize)
            out["nearest k" + name, key] = (nearest.distances, nearest.indices,
                                            nearest.left_distances, nearest.left_indices,
                                            nearest.right_distances, nearest.right_indices)
            nearest_ab = korvane.matrix_profile(series, m, k=3, normalize=normalize,
                                                other=against)
            out["nearest k ab" + name, key] = (nearest_ab.distances, nearest_ab.indices)
        centres = _native.centres(T, other, normalize)
        limits = _native.far_limits(T, other, normalize)
        out["join_tile", key] = _native.join_tile(T[300:1700], other[100:1303], m, normalize,
                                                  300, 100, False, *centres, *limits)
        centres = _native.centres(T, None, normalize)
        limits = _native.far_limits(T, None, normalize)
        out["join_tile self", key] = _native.join_tile(T[0:1500], T[0:2711], m, normalize,
                                                       0, 0, True, *centres, *limits)
        approx = korvane.approximate_profile(T, m, normalize=normalize, fraction=0.3, seed=5)
        out["anytime", key] = (approx.profile.distances, approx.profile.indices)
        stream = korvane.StreamingProfile(T[:1000], m, normalize=normalize)
        stream.append(T[1000:1700])
        for value in T[1700:1750]:
            stream.append(value)
        streamed = stream.profile
        out["streaming", key] = (streamed.distances, streamed.indices,
                                 streamed.left_indices, streamed.right_indices)
    out["selfjoin_batch", normalize] = _korvane.selfjoin_batch(batch, 32, normalize)
sys.stdout.buffer.write(pickle.dumps(out))
"""


def _joins_under(isa):
    env = dict(os.environ, KORVANE_ISA=isa)
    proc = subprocess.run([sys.executable, "-c", _JOINS], env=env, capture_output=True, timeout=300)
    assert proc.returncode == 0, proc.stderr.decode()
    return pickle.loads(proc.stdout)


def _widest_isa():
    env = {k: v for k, v in os.environ.items() if k != "KORVANE_ISA"}
    proc = subprocess.run(
        [sys.executable, "-c", "from korvane import _native; print(_native.kernel_isa())"],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


@pytest.fixture(scope="module")
def results():
    if _widest_isa() != "avx512":
        pytest.skip("this CPU has no AVX-512: the AVX2 instance is the only one")
    return _joins_under("avx2"), _joins_under("avx512")


def _arrays(value):
    if isinstance(value, (tuple, list)):
        for item in value:
            yield from _arrays(item)
    elif value is not None:
        yield np.asarray(value)


def test_each_isa_runs_when_asked(results):
    avx2, avx512 = results
    assert (avx2["isa"], avx512["isa"]) == ("avx2", "avx512")


def test_every_join_is_bit_for_bit_the_same_under_both(results):
    avx2, avx512 = results
    assert avx2.keys() == avx512.keys()
    for key in avx2:
        if key == "isa":
            continue
        left, right = list(_arrays(avx2[key])), list(_arrays(avx512[key]))
        assert len(left) == len(right), key
        for a, b in zip(left, right):
            assert a.dtype == b.dtype and a.shape == b.shape, key
            # The bits, so that NaN payloads and signed zeros count too.
            assert np.array_equal(a.view(np.uint8), b.view(np.uint8)), key


def test_the_joins_see_the_hostile_values(results):
    # Guards the comparison above against series that test nothing: windows
    # with the NaN run give +inf, all others finite distances.
    avx2, _ = results
    for key in ("True-100", "False-100"):
        distances = avx2["matrix_profile", key][0]
        assert np.isinf(distances[801:940]).all()
        assert np.isfinite(np.delete(distances, np.s_[801:940])).all()


@pytest.mark.parametrize("value", ["avx", "AVX512", "sse2", "avx512 "])
@pytest.mark.parametrize("module", ["_korvane", "korvane"])
def test_an_unknown_isa_is_an_import_error(module, value):
    env = dict(os.environ, KORVANE_ISA=value)
    proc = subprocess.run(
        [sys.executable, "-c", f"import {module}"],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode != 0
    assert "ImportError" in proc.stderr
    assert f"KORVANE_ISA must be 'avx2' or 'avx512', not '{value}'" in proc.stderr


def test_an_empty_isa_is_the_widest():
    code = (
        "import os; os.environ['KORVANE_ISA'] = ''\nfrom korvane import _native\n"
        "print(_native.kernel_isa())"
    )
    assert run_script(code, 1).decode().strip() == _widest_isa()
