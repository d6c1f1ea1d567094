"""The argument contract of every public function: a bad argument raises
the right exception with a message that names it, and NumPy's scalars are
accepted wherever Python's are."""

import math
import re
from types import SimpleNamespace

import numpy as np
import pytest

import korvane

M = 8

# Bad values of each kind of argument, with the exception each must raise.
# "AB profile" stands for the profile of an AB-join.
BAD = {
    "series": [(np.array(["a", "b"]), TypeError), (np.zeros((3, 30)), ValueError)],
    "rows": [([["a"]], TypeError), (np.zeros(30), ValueError)],
    "window": [
        (2.5, TypeError),
        (True, TypeError),
        ("8", TypeError),
        (0, ValueError),
        (10**6, ValueError),
    ],
    "flag": [("yes", TypeError), (None, TypeError), (1, TypeError)],
    "count": [(1.5, TypeError), ("3", TypeError), (True, TypeError), (-1, ValueError)],
    "count or None": [(1.5, TypeError), ("3", TypeError), (True, TypeError)],
    "seed": [(1.5, TypeError), (True, TypeError), (-1, ValueError), (2**64, ValueError)],
    "distance": [("far", TypeError), (True, TypeError), (-1.0, ValueError), (math.nan, ValueError)],
    "number": [("half", TypeError), (True, TypeError)],
    "flat": [(-1.0, ValueError), (np.ones(3), TypeError), (np.ones(3, bool), ValueError)],
    "client": [("tcp://127.0.0.1:8786", TypeError), (object(), TypeError)],
    "share": [("half", TypeError), (True, TypeError), (1.5, ValueError), (-0.1, ValueError)],
    "series list": [
        ("abc", TypeError),
        (np.zeros(30), TypeError),
        ([np.zeros(30), np.array(["a"] * 30)], TypeError),
    ],
    "profile": [(np.zeros(5), TypeError)],
    "self-join profile": [(np.zeros(5), TypeError), ("AB profile", ValueError)],
}
# A valid value of each kind given as a NumPy scalar.
NUMPY_SCALARS = {
    "window": np.int64(M),
    "flag": np.True_,
    "count": np.int64(2),
    "count or None": np.int64(64),
    "seed": np.uint64(3),
}


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    T = np.cumsum(rng.standard_normal(64))
    return SimpleNamespace(
        T=T,
        X=np.stack([T, T[::-1]]),
        mp=korvane.matrix_profile(T, M),
        ab=korvane.matrix_profile(T, M, other=T[::-1][:40]),
    )


def _approximate(d, **kw):
    return korvane.approximate_profile(**{"T": d.T, "m": M, "fraction": 0.1, **kw})


# Every public function: a valid call with some arguments replaced, and the
# kind of each argument it checks.
PUBLIC = {
    "matrix_profile": (
        lambda d, **kw: korvane.matrix_profile(**{"T": d.T, "m": M, **kw}),
        {
            "T": "series",
            "other": "series",
            "m": "window",
            "normalize": "flag",
            "flat": "flat",
            "client": "client",
            "k": "count",
        },
    ),
    "pan_profile": (
        lambda d, **kw: korvane.pan_profile(**{"T": d.T, "windows": [M, 2 * M], **kw}),
        {
            "T": "series",
            "normalize": "flag",
            "max_windows": "count or None",
            "client": "client",
        },
    ),
    "PanProfile.refine": (
        lambda d, **kw: korvane.pan_profile(d.T, [M, 2 * M], max_windows=0).refine(**kw),
        {"count": "count or None"},
    ),
    "PanProfile.best_windows": (
        lambda d, **kw: korvane.pan_profile(d.T, [M, 2 * M]).best_windows(**kw),
        {"k": "count"},
    ),
    "approximate_profile": (
        _approximate,
        {
            "T": "series",
            "other": "series",
            "m": "window",
            "normalize": "flag",
            "fraction": "number",
            "seconds": "number",
            "seed": "seed",
        },
    ),
    "ApproximateProfile.refine": (
        lambda d, **kw: _approximate(d).refine(**{"fraction": 0.2, **kw}),
        {"fraction": "number", "seconds": "number"},
    ),
    "batch_profiles": (
        lambda d, **kw: korvane.batch_profiles(**{"X": d.X, "m": M, **kw}),
        {"X": "rows", "m": "window", "normalize": "flag", "client": "client"},
    ),
    "StreamingProfile": (
        lambda d, **kw: korvane.StreamingProfile(**{"T_initial": d.T, "m": M, **kw}),
        {"T_initial": "series", "m": "window", "normalize": "flag", "max_length": "count or None"},
    ),
    "StreamingProfile.append": (
        lambda d, **kw: korvane.StreamingProfile(d.T, M).append(**{"values": d.T[:5], **kw}),
        {"values": "series"},
    ),
    "motifs": (
        lambda d, **kw: korvane.motifs(**{"mp": d.mp, "T": d.T, **kw}),
        {
            "mp": "self-join profile",
            "T": "series",
            "k": "count",
            "max_matches": "count",
            "radius": "distance",
        },
    ),
    "discords": (
        lambda d, **kw: korvane.discords(**{"mp": d.mp, **kw}),
        {"mp": "profile", "k": "count"},
    ),
    "match": (
        lambda d, **kw: korvane.match(**{"Q": d.T[:M], "T": d.T, **kw}),
        {
            "Q": "series",
            "T": "series",
            "max_distance": "distance",
            "k": "count",
            "normalize": "flag",
        },
    ),
    "regimes": (
        lambda d, **kw: korvane.regimes(**{"mp": d.mp, "n_regimes": 2, **kw}),
        {"mp": "self-join profile", "n_regimes": "count", "L": "count"},
    ),
    "StreamingProfile.regimes": (
        lambda d, **kw: korvane.StreamingProfile(d.T, M).regimes(**{"n_regimes": 2, **kw}),
        {"n_regimes": "count"},
    ),
    "chains": (
        lambda d, **kw: korvane.chains(**{"mp": d.mp, **kw}),
        {"mp": "self-join profile"},
    ),
    "anchored_chain": (
        lambda d, **kw: korvane.anchored_chain(**{"mp": d.mp, "i": 0, **kw}),
        {"mp": "self-join profile", "i": "count"},
    ),
    "consensus_motif": (
        lambda d, **kw: korvane.consensus_motif(**{"series": [d.T, d.T[::-1]], "m": M, **kw}),
        {"series": "series list", "m": "window", "normalize": "flag", "client": "client"},
    ),
    "mpdist": (
        lambda d, **kw: korvane.mpdist(**{"A": d.T, "B": d.T[::-1], "m": M, **kw}),
        {
            "A": "series",
            "B": "series",
            "m": "window",
            "threshold": "share",
            "normalize": "flag",
            "client": "client",
        },
    ),
    "mpdist_matrix": (
        lambda d, **kw: korvane.mpdist_matrix(**{"series": [d.T, d.T[::-1]], "m": M, **kw}),
        {
            "series": "series list",
            "m": "window",
            "threshold": "share",
            "normalize": "flag",
            "progress": "flag",
            "client": "client",
        },
    ),
    "snippets": (
        lambda d, **kw: korvane.snippets(**{"T": d.T, "m": M, "k": 2, **kw}),
        {"T": "series", "m": "window", "k": "count", "percentage": "share", "normalize": "flag"},
    ),
    "multi_profile": (
        lambda d, **kw: korvane.multi_profile(**{"T": d.X, "m": M, **kw}),
        {
            "T": "rows",
            "m": "window",
            "normalize": "flag",
            "discords": "flag",
            "client": "client",
        },
    ),
    "multi_motifs": (
        lambda d, **kw: korvane.multi_motifs(
            **{"mp": korvane.multi_profile(d.X, M), "T": d.X, **kw}
        ),
        {"mp": "profile", "T": "rows", "k": "count", "max_matches": "count"},
    ),
    "subspace": (
        lambda d, **kw: korvane.subspace(**{"T": d.X, "m": M, "i": 0, "j": 30, "k": 1, **kw}),
        {"T": "rows", "m": "window", "i": "count", "j": "count", "discords": "flag"},
    ),
    "mdl": (
        lambda d, **kw: korvane.mdl(**{"T": d.X, "m": M, "i": 0, "j": 30, **kw}),
        {"T": "rows", "m": "window", "i": "count", "j": "count", "discords": "flag"},
    ),
    # Its other arguments, checked against the profile, are in test_plot.py.
    "plot": (
        lambda d, **kw: korvane.plot(**{"mp": d.mp, "T": d.T, **kw}),
        {"mp": "profile", "T": "series"},
    ),
}

CASES = [
    pytest.param(function, argument, value, error, id=f"{function}-{argument}-{k}")
    for function, (_, arguments) in PUBLIC.items()
    for argument, kind in arguments.items()
    for k, (value, error) in enumerate(BAD[kind])
]


def test_every_public_function_is_in_the_table():
    public = {name for name in korvane.__all__ if callable(getattr(korvane, name))}
    # Result types, whose methods are in the table; read_series checks a
    # file's contents, which test_read_series.py covers.
    results = {
        "ConsensusMotif",
        "Discord",
        "Match",
        "MatrixProfile",
        "Motif",
        "MultiMotif",
        "MultiProfile",
        "Series",
        "Snippet",
    }
    assert public - results - {"read_series"} == {name.split(".")[0] for name in PUBLIC}


@pytest.mark.parametrize("function, argument, value, error", CASES)
def test_a_bad_argument_is_refused_by_name(data, function, argument, value, error):
    call, _ = PUBLIC[function]
    if isinstance(value, str) and value == "AB profile":
        value = data.ab
    with pytest.raises(error) as info:
        call(data, **{argument: value})
    assert re.search(rf"(^|\W){re.escape(argument)}\W", str(info.value)), str(info.value)


@pytest.mark.parametrize(
    "function, argument",
    [
        (function, argument)
        for function, (_, arguments) in PUBLIC.items()
        for argument, kind in arguments.items()
        if kind in NUMPY_SCALARS
    ],
)
def test_numpy_scalars_are_accepted(data, function, argument):
    call, arguments = PUBLIC[function]
    call(data, **{argument: NUMPY_SCALARS[arguments[argument]]})
