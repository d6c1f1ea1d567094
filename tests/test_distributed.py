"""Matrix profiles and batches on a real Dask cluster of worker processes,
against the local computation and the brute-force reference: tiles of every
kind, a worker killed mid-run, a checkpoint resumed after its run was killed,
and the command line."""

from __future__ import annotations

import json
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster, get_task_stream

import korvane
import reference
from cli_support import korvane as korvane_command
from korvane.cluster.checkpoint import CheckpointFile
from korvane.cluster.join import cluster_matrix_profile
from korvane.cluster.tiles import TilePlan
from nearest_lists import assert_nearest, hostile

pytestmark = pytest.mark.distributed

M = 8
E = math.ceil(M / 4)


@pytest.fixture(scope="module")
def client():
    with (
        LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as cluster,
        Client(cluster) as client,
    ):
        yield client


def walk(n, seed):
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal(n)) + 0.1 * rng.standard_normal(n)


def with_gaps(T):
    """T with a missing value and a flat stretch, so that unusable windows
    fall into several tiles."""
    T = T.copy()
    T[40] = np.nan
    T[150 : 150 + 2 * M] = 3.0
    return T


def run(T, client, m=M, normalize=True, other=None, tile_size=16, checkpoint=None, flat=None):
    return cluster_matrix_profile(
        T,
        m,
        normalize=normalize,
        other=other,
        client=client,
        checkpoint=checkpoint,
        progress=False,
        flat=flat,
        _tile_size=tile_size,
    )


def direct_distance(A, i, B, j, m, normalize):
    a, b = A[i : i + m], B[j : j + m]
    if normalize:
        a, b = (a - a.mean()) / a.std(), (b - b.mean()) / b.std()
    return math.sqrt(((a - b) ** 2).sum())


def assert_same_profile(got, expected, T, other, m, normalize):
    """got equals the local profile up to rounding, every index is honest,
    and the distances agree with the brute-force reference."""
    fields = ["distances"] + (["left_distances", "right_distances"] if other is None else [])
    for field in fields:
        np.testing.assert_allclose(
            getattr(got, field) ** 2,
            getattr(expected, field) ** 2,
            rtol=1e-9,
            atol=1e-9,
            err_msg=field,
        )
    ref = (
        reference.selfjoin(T, m, normalize)
        if other is None
        else reference.abjoin(T, other, m, normalize)
    )
    np.testing.assert_allclose(got.distances**2, ref**2, rtol=1e-9, atol=1e-9)
    partners = T if other is None else other
    for i, j in enumerate(got.indices):
        if j < 0:
            assert not np.isfinite(got.distances[i]) or other is None
            continue
        if other is None:
            assert abs(i - j) > E
        # Squared: a distance near zero carries the square root of a rounding
        # error.
        assert math.isclose(
            direct_distance(T, i, partners, j, m, normalize) ** 2,
            got.distances[i] ** 2,
            rel_tol=1e-7,
            abs_tol=1e-9,
        )
    assert (got.indices == -1).sum() == (expected.indices == -1).sum()
    assert got.self_join == (other is None) and got.m == m and got.normalize == normalize


def test_plan_has_every_tile_kind():
    """The plan the join tests use: diagonal tiles, tiles beside the diagonal
    cut by the exclusion band, full tiles and the short tiles at the edge."""
    plan = TilePlan(300 - M + 1, 300 - M + 1, 16, E)
    kinds = set()
    for tile in plan.tiles:
        rows, cols = plan.row_range(tile.row), plan.col_range(tile.col)
        full = (rows[1] - rows[0]) * (cols[1] - cols[0])
        kinds.add(
            "diagonal"
            if tile.row == tile.col
            else "band"
            if tile.pairs < full
            else "edge"
            if cols[1] - cols[0] < 16
            else "full"
        )
    assert kinds == {"diagonal", "band", "full", "edge"}


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("join", ["self", "ab", "ab-short-rows"])
def test_cluster_profile_equals_local(client, join, normalize):
    T = with_gaps(walk(300, 1))
    other = {"self": None, "ab": walk(230, 2) + 5.0, "ab-short-rows": walk(500, 3)}[join]
    if join == "ab-short-rows":
        T = T[:40]
    got = run(T, client, normalize=normalize, other=other)
    expected = korvane.matrix_profile(T, M, normalize=normalize, other=other)
    assert_same_profile(got, expected, T, other, M, normalize)


@pytest.mark.parametrize("join", ["self", "ab"])
@pytest.mark.parametrize("flat", ["flags", "threshold"])
def test_flat_rule_reaches_every_tile(client, join, flat):
    """The caller's flat windows, sliced for each tile, as the local join."""
    T = walk(300, 11)
    other = None if join == "self" else walk(200, 12)
    if flat == "flags":
        rule = np.random.default_rng(13).random(len(T) - M + 1) < 0.2
    else:
        rule = 0.6
    got = run(T, client, other=other, flat=rule)
    expected = korvane.matrix_profile(T, M, other=other, flat=rule)
    np.testing.assert_allclose(got.distances**2, expected.distances**2, rtol=1e-9, atol=1e-9)
    np.testing.assert_array_equal(got.indices == -1, expected.indices == -1)


@pytest.mark.parametrize(
    "n", [M, M + 2 * E, M + 2 * E + 2], ids=["one-window", "no-pairs", "few-pairs"]
)
@pytest.mark.filterwarnings("ignore:no window of T has a usable nearest neighbour")
def test_short_series_follow_the_local_rules(client, n):
    T = walk(n, 4)
    got = run(T, client, tile_size=2)
    expected = korvane.matrix_profile(T, M)
    np.testing.assert_array_equal(got.distances, expected.distances)
    np.testing.assert_array_equal(got.indices, expected.indices)


def test_public_call_with_client(client):
    """korvane.matrix_profile(..., client=) with the default tiles."""
    T = walk(400, 5)
    got = korvane.matrix_profile(T, M, client=client)
    assert_same_profile(got, korvane.matrix_profile(T, M), T, None, M, True)


def _tiles_in_flight(client):
    return {
        worker: [key for key in keys if str(key).startswith("korvane-tile")]
        for worker, keys in client.processing().items()
    }


def test_killed_worker_leaves_the_result_exact(client):
    T = walk(500, 6)
    undisturbed = run(T, client, tile_size=20)
    pids = client.run(os.getpid)
    outcome = {}
    worker = threading.Thread(target=lambda: outcome.update(mp=run(T, client, tile_size=20)))
    worker.start()
    deadline = time.monotonic() + 30
    victim = None
    while victim is None and worker.is_alive() and time.monotonic() < deadline:
        busy = [address for address, keys in _tiles_in_flight(client).items() if keys]
        victim = busy[0] if busy else None
    assert victim is not None, "no tile was seen running"
    os.kill(pids[victim], signal.SIGKILL)
    worker.join(120)
    assert not worker.is_alive()
    assert pids[victim] not in client.run(os.getpid).values()
    np.testing.assert_array_equal(outcome["mp"].distances, undisturbed.distances)
    np.testing.assert_array_equal(outcome["mp"].left_distances, undisturbed.left_distances)
    np.testing.assert_array_equal(outcome["mp"].right_distances, undisturbed.right_distances)
    assert_same_profile(outcome["mp"], korvane.matrix_profile(T, M), T, None, M, True)
    client.wait_for_workers(2, timeout=60)


CHECKPOINT_RUN = """
    import sys
    import numpy as np
    from distributed import Client
    from korvane.cluster.join import cluster_matrix_profile

    T = np.load(sys.argv[1])
    with Client(sys.argv[2]) as client:
        cluster_matrix_profile(T, {m}, normalize=True, other=None, client=client,
                               checkpoint=sys.argv[3], progress=False, _tile_size={tile_size})
"""


@pytest.mark.parametrize("stop", [signal.SIGKILL, signal.SIGINT], ids=["killed", "ctrl-c"])
def test_checkpoint_resumes_a_stopped_run(client, tmp_path, stop):
    """A run killed outright leaves the checkpoint of its last save; one
    stopped with Ctrl-C stops promptly and saves what it merged."""
    T = walk(500, 7)
    tile_size = 20
    np.save(tmp_path / "T.npy", T)
    path = tmp_path / "run.ckpt"
    script = textwrap.dedent(CHECKPOINT_RUN.format(m=M, tile_size=tile_size))
    child = subprocess.Popen(
        [
            sys.executable,
            "-c",
            script,
            str(tmp_path / "T.npy"),
            client.scheduler.address,
            str(path),
        ],
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + 60
    while not path.exists() and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    child.send_signal(stop)
    _, stderr = child.communicate(timeout=10)
    assert path.exists(), "the run wrote no checkpoint"
    if stop == signal.SIGINT:
        assert child.returncode == -signal.SIGINT and "KeyboardInterrupt" in stderr

    plan = TilePlan(len(T) - M + 1, len(T) - M + 1, tile_size, E)
    with np.load(path) as saved:
        done = set(saved["done"].tolist())
    assert 0 < len(done) < len(plan.tiles)
    # The killed client's tiles leave the cluster before the run resumes.
    deadline = time.monotonic() + 30
    while any(_tiles_in_flight(client).values()) and time.monotonic() < deadline:
        time.sleep(0.05)

    with get_task_stream(client) as stream:
        resumed = run(T, client, tile_size=tile_size, checkpoint=path)
    # A task of the stopped run may still be reported while the resumed one
    # runs; every run names its tasks with a token of its own, and the
    # resumed run is the one that computed the most tiles.
    by_run = _tiles_by_run(stream.data)
    missing = {(tile.row, tile.col) for tile in plan.tiles if plan.number(tile) not in done}
    assert sorted(max(by_run.values(), key=len)) == sorted(missing)
    assert_same_profile(resumed, korvane.matrix_profile(T, M), T, None, M, True)

    # A finished checkpoint gives the result without computing anything.
    with get_task_stream(client) as stream:
        again = run(T, client, tile_size=tile_size, checkpoint=path)
    assert set(_tiles_by_run(stream.data)) <= set(by_run)
    np.testing.assert_array_equal(again.distances, resumed.distances)


def _tiles_by_run(tasks):
    """The tiles (row, column) computed by each run, by the run's token: tile
    task keys read korvane-tile-<row>-<column>-<token>-<attempt>."""
    runs = {}
    for task in tasks:
        parts = str(task["key"]).split("-")
        if parts[:2] == ["korvane", "tile"]:
            runs.setdefault(parts[4], []).append((int(parts[2]), int(parts[3])))
    return runs


@pytest.mark.parametrize("change", ["series", "m", "normalize", "other"])
def test_checkpoint_of_other_arguments_is_refused(client, tmp_path, change):
    T = walk(120, 8)
    path = tmp_path / "run.ckpt"
    run(T, client, checkpoint=path)
    before = path.read_bytes()
    args = {"T": T, "m": M, "normalize": True, "other": None}
    if change == "series":
        args["T"] = T + np.where(np.arange(len(T)) == 60, 1e-9, 0.0)
    elif change == "m":
        args["m"] = M + 1
    elif change == "normalize":
        args["normalize"] = False
    else:
        args["other"] = walk(120, 9)
    with pytest.raises(ValueError, match="checkpoint.*other arguments"):
        run(args["T"], client, args["m"], args["normalize"], args["other"], checkpoint=path)
    assert path.read_bytes() == before


def test_a_file_that_is_no_checkpoint_is_left_alone(client, tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("keep me\n")
    with pytest.raises(ValueError, match="not a korvane checkpoint"):
        run(walk(100, 10), client, checkpoint=path)
    assert path.read_text() == "keep me\n"


def test_checkpoint_in_a_missing_directory_is_refused_before_any_work(client, tmp_path):
    with pytest.raises(ValueError, match="checkpoint: directory .* does not exist"):
        run(walk(100, 10), client, checkpoint=tmp_path / "missing" / "run.ckpt")


def _rewrite(path, **changes):
    """Rewrites a checkpoint with some entries changed, as someone who knows
    the format would: its content digest made to match again."""
    from korvane.cluster.checkpoint import _content_digest

    with np.load(path) as archive:
        contents = {name: archive[name] for name in archive.files}
    contents.update({name: np.asarray(value) for name, value in changes.items()})
    arrays = {
        name: value
        for name, value in contents.items()
        if name not in ("format", "fingerprint", "tile_size", "done", "content_digest")
    }
    contents["content_digest"] = np.array(
        _content_digest(
            str(contents["fingerprint"]), int(contents["tile_size"]), contents["done"], arrays
        )
    )
    with open(path, "wb") as file:
        np.savez(file, **contents)


@pytest.mark.parametrize(
    "crafted, phrase",
    [
        # A tile size the plan never chooses would plan a huge number of tiles.
        (
            lambda T, plan, done: {"tile_size": np.array(7)},
            "does not fit this run .a tile size of 7",
        ),
        # Finished tiles that are not in the plan, or named twice.
        (lambda T, plan, done: {"done": np.array([10**9])}, "its list of finished tiles"),
        (
            lambda T, plan, done: {"done": np.concatenate([done, done[:1]])},
            "its list of finished tiles",
        ),
        # Bests that no finished tile gave.
        (lambda T, plan, done: {"done": done[:1]}, "its (right|left)_bests"),
        (lambda T, plan, done: {"left_indices": np.full(len(T) - M + 1, 10**6)}, "its left_bests"),
    ],
    ids=["tile-size", "unknown-tile", "repeated-tile", "bests-of-no-tile", "partner-out-of-range"],
)
def test_a_crafted_checkpoint_is_refused_in_one_line(client, tmp_path, crafted, phrase):
    T = walk(300, 11)
    path = tmp_path / "run.ckpt"
    run(T, client, tile_size=40, checkpoint=path)
    with np.load(path) as archive:
        done = archive["done"]
    plan = TilePlan(len(T) - M + 1, len(T) - M + 1, 40, E)
    _rewrite(path, **crafted(T, plan, done))
    with pytest.raises(ValueError, match=phrase) as caught:
        run(T, client, tile_size=40, checkpoint=path)
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize(
    "done",
    [
        lambda done: done[:1],
        # Tiles listed as finished that were never computed: a stopped run's
        # file with every tile of the plan listed.
        lambda done: np.arange(done.max() + 1),
    ],
    ids=["fewer-tiles", "tiles-never-computed"],
)
def test_a_checkpoint_changed_by_hand_is_refused(client, tmp_path, done):
    T = walk(300, 12)
    path = tmp_path / "run.ckpt"
    run(T, client, tile_size=40, checkpoint=path)
    with np.load(path) as archive:
        contents = {name: archive[name] for name in archive.files}
    contents["done"] = done(contents["done"])
    with open(path, "wb") as file:
        np.savez(file, **contents)
    with pytest.raises(ValueError, match="damaged .its contents were changed"):
        run(T, client, tile_size=40, checkpoint=path)


def test_a_crafted_tile_size_is_refused_for_the_default_plan(client, tmp_path):
    T = walk(600, 13)
    path = tmp_path / "run.ckpt"
    korvane.matrix_profile(T, M, client=client, checkpoint=path)
    _rewrite(path, tile_size=np.array(7), done=np.array([0]))
    with pytest.raises(ValueError, match="does not fit this run .a tile size of 7"):
        korvane.matrix_profile(T, M, client=client, checkpoint=path)


def test_checkpoint_is_written_atomically(tmp_path):
    """A save replaces the whole file; no temporary file stays behind."""
    path = tmp_path / "run.ckpt"
    store = CheckpointFile(path, "digest")
    layout = {"distances": (5, np.dtype(np.float64)), "indices": (5, np.dtype(np.int64))}
    store.save(16, [3], {"distances": np.full(5, 2.0), "indices": np.arange(5)})
    store.save(16, [3, 4], {"distances": np.full(5, 1.0), "indices": np.arange(5)})
    saved = store.load(layout)
    assert saved is not None and saved.done.tolist() == [3, 4]
    np.testing.assert_array_equal(saved.arrays["distances"], np.full(5, 1.0))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.ckpt"]


def test_checkpoint_of_the_first_format_is_refused_and_left_alone(tmp_path):
    """Files of the first format named the tile size `side`: refused with a
    message that says what to do, never misread."""
    path = tmp_path / "run.ckpt"
    with open(path, "wb") as file:
        np.savez(
            file,
            format=np.array("korvane tile checkpoint 1"),
            fingerprint=np.array("digest"),
            side=np.array(16),
            done=np.array([3], dtype=np.int64),
            distances=np.full(5, 2.0),
            indices=np.arange(5),
        )
    before = path.read_bytes()
    layout = {"distances": (5, np.dtype(np.float64)), "indices": (5, np.dtype(np.int64))}
    with pytest.raises(ValueError, match="earlier version of korvane; remove it"):
        CheckpointFile(path, "digest").load(layout)
    assert path.read_bytes() == before


def batch(rows, length, seed):
    return np.stack([walk(length, seed + k) for k in range(rows)])


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_batch_profiles_numpy(client, kv, normalize):
    X = batch(21, 90, 20)
    expected = kv.selfjoin_batch(X, M, normalize)
    np.testing.assert_allclose(
        korvane.batch_profiles(X, M, normalize, client=client), expected, rtol=1e-12
    )
    np.testing.assert_allclose(korvane.batch_profiles(X, M, normalize), expected, rtol=1e-12)
    np.testing.assert_allclose(
        expected[3] ** 2, reference.selfjoin(X[3], M, normalize) ** 2, rtol=1e-9, atol=1e-9
    )


def test_batch_profiles_dask_is_lazy_with_the_row_chunks(client, kv):
    X = batch(21, 90, 40)
    lazy_input = da.from_array(X, chunks=(5, 30))
    profiles = korvane.batch_profiles(lazy_input, M)
    assert isinstance(profiles, da.Array)
    assert profiles.chunks == ((5, 5, 5, 5, 1), (90 - M + 1,))
    np.testing.assert_allclose(
        client.compute(profiles).result(), kv.selfjoin_batch(X, M), rtol=1e-12
    )


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda X: korvane.batch_profiles(X[0], M), "X must be 2-D"),
        (lambda X: korvane.batch_profiles(X, 91), "m must satisfy"),
        (lambda X: korvane.batch_profiles(da.from_array(X), 0), "m must satisfy"),
        (lambda X: korvane.batch_profiles(X, M, "yes"), "normalize must be"),
        (lambda X: korvane.matrix_profile(X[0], M, client="tcp://x:8786"), "client must be"),
        (lambda X: korvane.batch_profiles(X, M, client=object()), "client must be"),
        (
            lambda X: korvane.matrix_profile(X[0], M, checkpoint="run.ckpt"),
            "checkpoint needs a client",
        ),
    ],
)
def test_bad_arguments_name_themselves(call, message):
    with pytest.raises((ValueError, TypeError), match=message):
        call(batch(3, 90, 50))


def test_without_dask_the_error_names_the_extra(run_python):
    done = run_python("""
        import sys
        sys.modules["distributed"] = None
        import numpy as np
        import korvane
        for call in (lambda: korvane.matrix_profile(np.arange(50.0), 8, client=object()),
                     lambda: korvane.batch_profiles(np.ones((2, 50)), 8, client=object())):
            try:
                call()
            except ImportError as err:
                print(err)
    """)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all("korvane[distributed]" in line for line in lines)


def test_cli_profile_on_a_scheduler(client, tmp_path):
    T = walk(500, 60)
    np.save(tmp_path / "T.npy", T)
    common = ["profile", str(tmp_path / "T.npy"), "-m", str(M), "--json"]
    local = korvane_command(*common, "--out", str(tmp_path / "local.npz"))
    remote = korvane_command(
        *common, "--scheduler", client.scheduler.address, "--out", str(tmp_path / "remote.npz")
    )
    assert local.returncode == 0 and remote.returncode == 0, remote.stderr
    with np.load(tmp_path / "remote.npz") as got, np.load(tmp_path / "local.npz") as expected:
        np.testing.assert_allclose(got["distances"], expected["distances"], rtol=1e-9)

    # The same findings; the windows of a motif at equal distances may come in
    # another order.
    def findings(report):
        found = json.loads(report)
        motifs = [
            (sorted(motif["windows"]), sorted(round(d, 6) for d in motif["distances"]))
            for motif in found["motifs"]
        ]
        discords = [(d["window"], round(d["distance"], 6)) for d in found["discords"]]
        return motifs, discords

    assert findings(remote.stdout) == findings(local.stdout)


def test_cli_batch_on_local_workers(kv, tmp_path):
    X = batch(9, 70, 70)
    np.save(tmp_path / "X.npy", X)
    done = korvane_command(
        "batch",
        str(tmp_path / "X.npy"),
        "-m",
        str(M),
        "--workers",
        "2",
        "--out",
        str(tmp_path / "P.npy"),
    )
    assert done.returncode == 0, done.stderr
    np.testing.assert_allclose(np.load(tmp_path / "P.npy"), kv.selfjoin_batch(X, M), rtol=1e-12)


@pytest.mark.parametrize(
    "args, message",
    [
        (["--scheduler", "tcp://127.0.0.1:9", "--workers", "2"], "not allowed with"),
        (["--workers", "0"], "--workers must be at least 1"),
        (["--scheduler", "tcp://127.0.0.1:9"], "cannot reach the scheduler at tcp://127.0.0.1:9"),
        (["--scheduler", "notaurl"], "--scheduler notaurl: missing port number"),
    ],
)
def test_cli_cluster_options_refused(tmp_path, args, message):
    np.save(tmp_path / "X.npy", batch(2, 40, 80))
    # Dask's own setting: how long to try to reach a scheduler. Longer than
    # the subprocess may run, so that a refused connection must fail at once
    # rather than when Dask gives up.
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1000s")
    done = korvane_command(
        "batch",
        str(tmp_path / "X.npy"),
        "-m",
        str(M),
        *args,
        "--out",
        str(tmp_path / "P.npy"),
        env=env,
    )
    assert done.returncode == 2
    assert message in done.stderr and len(done.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "P.npy").exists()


def test_cli_memory_error_while_connecting_is_not_blamed_on_the_join(monkeypatch, tmp_path, capsys):
    import korvane.cluster.client
    from korvane.cli.main import main

    def no_memory(scheduler, workers):
        raise MemoryError

    monkeypatch.setattr(korvane.cluster.client, "open_client", no_memory)
    np.save(tmp_path / "X.npy", batch(2, 40, 80))
    status = main(
        [
            "batch",
            str(tmp_path / "X.npy"),
            "-m",
            str(M),
            "--workers",
            "2",
            "--out",
            str(tmp_path / "P.npy"),
        ]
    )
    error = capsys.readouterr().err
    assert status == 1
    assert error == "korvane: error: not enough memory to start a client of a local cluster\n"


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("ab", [False, True], ids=["self", "ab"])
def test_k_nearest_neighbours_on_the_cluster(client, normalize, ab):
    """Blocks of rows, each compared with every window on a worker: the lists
    of the brute-force reference (missing values, flat windows, ties), and
    those of the join on this machine."""
    T = hostile(700, seed=1)
    other = hostile(500, seed=2) if ab else None
    m, k = 16, 3
    mp = korvane.matrix_profile(T, m, normalize=normalize, other=other, k=k, client=client)
    assert_nearest(mp, T, m, k, normalize, other)
    local = korvane.matrix_profile(T, m, normalize=normalize, other=other, k=k)
    np.testing.assert_allclose(mp.distances, local.distances, rtol=1e-9, atol=1e-9)
    if not ab:
        for side in ("left_distances", "right_distances"):
            np.testing.assert_allclose(getattr(mp, side), getattr(local, side), atol=1e-9)


@pytest.mark.parametrize("flat", ["flags", "threshold"])
def test_k_nearest_neighbours_on_the_cluster_keep_the_flat_rule(client, flat):
    """Flags belong to windows: every block and the series before and after
    it take their own."""
    T = walk(600, 3)
    m, k = 12, 2
    windows = len(T) - m + 1
    rule = np.zeros(windows, dtype=bool) if flat == "flags" else 0.5
    if flat == "flags":
        rule[::7] = True
    mp = korvane.matrix_profile(T, m, k=k, flat=rule, client=client)
    local = korvane.matrix_profile(T, m, k=k, flat=rule)
    np.testing.assert_allclose(mp.distances, local.distances, rtol=1e-9, atol=1e-9)
    if flat == "flags":
        assert np.isinf(mp.distances[rule]).all()
        assert not np.isin(mp.indices, np.flatnonzero(rule)).any()


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_k_nearest_neighbours_on_the_cluster_of_windows_without_candidates(client, normalize):
    """The last windows are the only usable ones and lie within each other's
    exclusion zones: they have partners, none usable, so +inf, as on this
    machine (not the value of a window with no partner at all)."""
    T = walk(400, 5)
    T[:380:10] = T[379] = np.nan  # every window before 380 holds one
    m, k = 16, 2
    with pytest.warns(UserWarning, match="no window of T has a usable nearest neighbour"):
        mp = korvane.matrix_profile(T, m, normalize=normalize, k=k, client=client)
    assert_nearest(mp, T, m, k, normalize)
    assert np.isinf(mp.distances).all() and (mp.indices == -1).all()


def test_k_nearest_neighbours_keep_no_checkpoint(client, tmp_path):
    with pytest.raises(ValueError, match="k > 1 keeps no checkpoint"):
        korvane.matrix_profile(
            walk(300, 4), M, k=2, client=client, checkpoint=tmp_path / "run.ckpt"
        )
    assert not (tmp_path / "run.ckpt").exists()
