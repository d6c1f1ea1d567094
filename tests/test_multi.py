"""The multi-dimensional profile against the brute-force reference of its
definition, its motifs, and its argument errors."""

import numpy as np
import pytest

import korvane
from reference import multi_profile as reference_multi_profile


def channels_with_gaps(d, n, seed):
    """d noise channels; from the second channel on, some with a missing value
    and some with a flat stretch, each in a place of its own."""
    T = np.random.default_rng(seed).standard_normal((d, n))
    if d > 1:
        T[1, 30] = np.nan
    if d > 2:
        T[2, 60:80] = 3.0
    if d > 4:
        T[4, 5:9] = np.nan
        T[4, 90:104] = -9999.0
    return T


def assert_matches_reference(mp, T, m, normalize, include, discords, tolerance=1e-9):
    P, _, V = reference_multi_profile(T, m, normalize, include, discords)
    np.testing.assert_allclose(mp.distances, P, rtol=tolerance, atol=tolerance)
    assert ((mp.indices >= 0) == np.isfinite(P)).all()
    # Each reported partner gives the reported value (ties may pick any of them).
    d, l = P.shape
    k, i = np.nonzero(mp.indices >= 0)
    np.testing.assert_allclose(V[k, i, mp.indices[k, i]], P[k, i], rtol=tolerance, atol=tolerance)


@pytest.mark.parametrize("d", [1, 2, 3, 4, 5, 6])
@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize(
    "include, discords", [(None, False), ([0], False), (None, True), ([1, 0], True)]
)
def test_values_and_indices_match_the_definition(d, normalize, include, discords):
    if include is not None and max(include) >= d:
        include = [c for c in include if c < d]
    T = channels_with_gaps(d, 140, seed=d)
    m = 12
    mp = korvane.multi_profile(T, m, normalize=normalize, include=include, discords=discords)
    assert mp.distances.shape == mp.indices.shape == (d, 140 - m + 1)
    assert mp.distances.dtype == np.float64 and mp.indices.dtype == np.int64
    assert mp.include == tuple(include or ()) and mp.discords == discords
    assert_matches_reference(mp, T, m, normalize, include, discords)


@pytest.mark.parametrize("d", [9, 17])
def test_many_channels_match_the_definition(d):
    T = channels_with_gaps(d, 90, seed=d)
    mp = korvane.multi_profile(T, 8, include=[d - 1, 3])
    assert_matches_reference(mp, T, 8, True, [d - 1, 3], False)


@pytest.mark.parametrize(
    "d, normalize, include, discords",
    [
        (3, True, None, False),
        (3, False, None, False),
        (3, True, None, True),
        (4, True, [2], False),
        (9, True, None, False),
        (9, False, [8, 3], False),
    ],
)
def test_long_walks_match_the_definition(d, normalize, include, discords):
    """Series long enough for many bands of rows and chunks of columns, whose
    rows go through the kernel several at a time and whose pairs are mostly
    skipped once the bests are known; missing values, a flat stretch and a
    far value sit where they cut across bands and chunks."""
    rng = np.random.default_rng(d)
    n, m = 900, 8
    T = np.cumsum(rng.standard_normal((d, n)), axis=1)
    T[1, 127:131] = np.nan
    T[2, 330:380] = T[2, 330]
    T[0, 500] = -9999.0
    T[d - 1, 700:760] = T[d - 1, 640:700]  # an exact repeat
    mp = korvane.multi_profile(T, m, normalize=normalize, include=include, discords=discords)
    assert_matches_reference(mp, T, m, normalize, include, discords)


def test_near_flat_windows_are_compared_in_their_own_frames():
    rng = np.random.default_rng(7)
    T = rng.standard_normal((3, 160))
    T[1, 40:90] = 5.0 + 1e-11 * rng.standard_normal(50)  # at rest, with tiny noise
    mp = korvane.multi_profile(T, 10)
    # The reference's float64 statistics of a window at rest (spread 1e-11 at
    # level 5) carry a relative error near 1e-8 themselves.
    assert_matches_reference(mp, T, 10, True, None, False, tolerance=1e-6)


def test_one_channel_equals_the_matrix_profile():
    T = np.random.default_rng(3).standard_normal(400)
    T[100] = np.nan
    for normalize in (True, False):
        mp = korvane.multi_profile(T[None, :], 20, normalize=normalize)
        one = korvane.matrix_profile(T, 20, normalize=normalize)
        np.testing.assert_allclose(mp.distances[0], one.distances, rtol=1e-12, atol=1e-12)
        np.testing.assert_array_equal(mp.indices[0], one.indices)


def test_a_list_of_channels_is_accepted():
    T = np.random.default_rng(4).standard_normal((2, 100))
    a = korvane.multi_profile([T[0], list(T[1])], 10)
    b = korvane.multi_profile(T, 10)
    np.testing.assert_array_equal(a.distances, b.distances)


def planted(seed=11):
    """Six noise channels of 2000 values; a pattern of 50 values sits at
    windows 300 and 1400 of channels 1 and 4 only."""
    rng = np.random.default_rng(seed)
    T = rng.standard_normal((6, 2000))
    pattern = np.sin(np.linspace(0, 6 * np.pi, 50)) * 3 + np.linspace(-2, 2, 50)
    for c in (1, 4):
        for start in (300, 1400):
            T[c, start : start + 50] = pattern + 0.05 * rng.standard_normal(50)
    return T


def test_a_motif_in_two_of_six_channels_is_found_with_exactly_those_channels():
    T = planted()
    mp = korvane.multi_profile(T, 50)
    found = korvane.multi_motifs(mp, T, k=1)
    assert len(found) == 1
    motif = found[0]
    assert sorted(motif.windows[:2]) == [300, 1400]
    assert sorted(motif.dimensions) == [1, 4]
    assert isinstance(motif, korvane.MultiMotif)
    assert sorted(korvane.subspace(T, 50, 300, 1400, 2)) == [1, 4]
    bits = korvane.mdl(T, 50, 300, 1400)
    assert bits.shape == (6,) and int(np.argmin(bits)) == 1


def test_motifs_never_overlap():
    T = planted()
    mp = korvane.multi_profile(T, 50)
    found = korvane.multi_motifs(mp, T, k=4, max_matches=3)
    starts = [w for motif in found for w in motif.windows]
    starts.sort()
    assert all(b - a >= 50 for a, b in zip(starts, starts[1:]))
    for motif in found:
        assert motif.distances[0] == 0.0
        assert len(motif.windows) <= 3


def test_subspace_puts_included_channels_first():
    T = planted()
    assert korvane.subspace(T, 50, 300, 1400, 3, include=[0])[0] == 0
    assert sorted(korvane.subspace(T, 50, 300, 1400, 3, include=[0])[1:]) == [1, 4]
    # Taken from the largest distance down, the pattern's channels come last.
    assert sorted(korvane.subspace(T, 50, 300, 1400, 6, discords=True)[4:]) == [1, 4]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: korvane.multi_profile(np.zeros(100), 10), "T is one-dimensional"),
        (lambda: korvane.multi_profile([np.zeros(100), np.zeros(90)], 10), "same length"),
        (lambda: korvane.multi_profile(np.zeros((3, 100)), 10, include=[3]), "include"),
        (lambda: korvane.multi_profile(np.zeros((3, 100)), 10, include=[-1]), "include"),
        (lambda: korvane.multi_profile(np.zeros((3, 100)), 10, include=[1, 1]), "include"),
        (lambda: korvane.multi_profile(np.zeros((65, 100)), 10), "64 channels"),
        (lambda: korvane.multi_profile(np.zeros((2, 100)), 101), "m must"),
        (lambda: korvane.subspace(np.zeros((2, 100)), 10, 0, 50, 3), "k must"),
        (lambda: korvane.mdl(np.zeros((2, 100)), 10, 0, 500), "j must"),
    ],
)
def test_errors_name_the_argument(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_stopped_join_reports_nothing(run_python):
    # In a child on two threads, whatever the machine's cores: the join runs
    # past the first progress report (at most one every 100 ms).
    done = run_python(
        """
        import numpy as np
        import korvane
        calls = []

        def stop(done, total):
            calls.append(done)
            raise KeyboardInterrupt

        T = np.random.default_rng(5).standard_normal((3, 40000))
        try:
            korvane._native.multi_self_join(T, 50, True, None, False, stop)
        except KeyboardInterrupt:
            print("stopped", len(calls))
        """,
        threads=2,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["stopped", "1"]


@pytest.fixture
def machine_csv(tmp_path):
    """Four named channels with the planted pattern in `temperature` and
    `pressure` (channels 1 and 3) and a time column."""
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(11)
    T = rng.standard_normal((4, 1200))
    pattern = np.sin(np.linspace(0, 6 * np.pi, 50)) * 3 + np.linspace(-2, 2, 50)
    for c in (1, 3):
        for start in (200, 900):
            T[c, start : start + 50] = pattern + 0.05 * rng.standard_normal(50)
    path = tmp_path / "machine.csv"
    table = pd.DataFrame(T.T, columns=["vibration", "temperature", "current", "pressure"])
    table.insert(0, "time", np.arange(1200))
    table.to_csv(path, index=False)
    return path


@pytest.mark.parametrize("columns", ["all", "vibration,temperature,current,pressure", "1,2,3,4"])
def test_command_line_reports_motifs_with_their_channels(machine_csv, columns):
    import json

    from cli_support import korvane as run_korvane

    done = run_korvane(
        "profile",
        str(machine_csv),
        "-m",
        "50",
        "--columns",
        columns,
        "--time-column",
        "time",
        "--top",
        "1",
        "--json",
    )
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["channels"] == ["vibration", "temperature", "current", "pressure"]
    motif = report["motifs"][0]
    assert sorted(motif["windows"][:2]) == [200, 900]
    assert sorted(motif["channels"]) == ["pressure", "temperature"]
    assert len(report["discords"]) == 1


def test_command_line_plot_marks_the_channels(machine_csv, tmp_path):
    pytest.importorskip("matplotlib")
    from cli_support import korvane as run_korvane

    png = tmp_path / "multi.png"
    done = run_korvane(
        "profile",
        str(machine_csv),
        "-m",
        "50",
        "--columns",
        "temperature,current,pressure",
        "--plot",
        str(png),
    )
    assert done.returncode == 0, done.stderr
    motif_line = next(line for line in done.stdout.splitlines() if "motif 1 in" in line)
    assert sorted(motif_line.split(" in ")[1].split(", ")) == ["pressure", "temperature"]
    assert png.stat().st_size > 1000


@pytest.mark.parametrize(
    "extra, message",
    [
        (["--columns", "temperature"], "at least two columns"),
        (["--columns", "temperature,nope"], "no column 'nope'"),
        (["--columns", "temperature,temperature"], "listed twice"),
        (["--columns", "all", "--against", "x.csv"], "does not combine with --against"),
    ],
)
def test_command_line_refuses_bad_columns(machine_csv, extra, message):
    from cli_support import korvane as run_korvane

    done = run_korvane("profile", str(machine_csv), "-m", "50", *extra)
    assert done.returncode != 0
    assert message in done.stderr
    assert not done.stdout


def test_a_cluster_gives_the_local_profile():
    distributed = pytest.importorskip("distributed")
    T = channels_with_gaps(5, 700, seed=21)
    T[3, 300:360] = 2.0 + 1e-11 * np.random.default_rng(2).standard_normal(60)
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        for include, discords in ((None, False), ([2], True)):
            local = korvane.multi_profile(T, 30, include=include, discords=discords)
            remote = korvane.multi_profile(T, 30, include=include, discords=discords, client=client)
            np.testing.assert_allclose(remote.distances, local.distances, rtol=1e-12)
            assert ((remote.indices >= 0) == (local.indices >= 0)).all()
        with pytest.raises(ValueError, match="include"):
            korvane.multi_profile(T, 30, include=[7], client=client)
