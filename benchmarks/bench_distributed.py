"""Joins on a Dask cluster against the same joins on this machine, and the
cost model of docs/scaling.md against measurements.

It starts a LocalCluster of 2 worker processes x 1 thread and measures,
alternating the two sides of each comparison, several repetitions, the
median wall time, and the median CPU time of every process involved (this
one, which also runs the scheduler and the nannies, and the workers): on a
machine shared with other work, the CPU time says what a run costs even
when the wall time says more about the neighbours.
  - korvane.matrix_profile(T, 100, client=client) against _korvane.selfjoin
    on 2 threads (n = 2^18 unless told otherwise);
  - korvane.batch_profiles of a dask array of 2,000 x 4,096 (m = 100) on the
    cluster against _korvane.selfjoin_batch on 2 threads;
then calibrates the cost model (tile throughput of one core, cost of one
task, merging on the client), prints its prediction against the measured
wall time of cluster runs of three sizes, and its figures for n = 1e8 and
1e9 on 100 and 1,000 cores.

    .venv/bin/python benchmarks/bench_distributed.py [--repeats 3] [--log2n 18]
"""

from __future__ import annotations

import argparse
import heapq
import math
import os
import statistics
import time

import dask.array as da
import numpy as np
import psutil
from distributed import Client, LocalCluster, wait

import _korvane
import korvane
from korvane import _native
from korvane.cluster.bests import Bests
from korvane.cluster.join import cluster_matrix_profile
from korvane.cluster.tiles import RESULT_BYTES_PER_WINDOW, TilePlan, default_tile_size

M = 100
E = math.ceil(M / 4)
# Single-thread throughput of the joins on this machine when idle (README).
IDLE_PAIRS_PER_SECOND = 3e9


def walk(n, seed=0):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def cpu_seconds(client):
    """CPU seconds so far of this process and of the cluster's processes (the
    workers and whatever started them: here, this process), each counted
    once; the cluster is local, so psutil sees them all."""
    workers = set(client.run(os.getpid).values())
    pids = {os.getpid()} | workers | {psutil.Process(pid).ppid() for pid in workers}
    total = 0.0
    for pid in pids:
        times = psutil.Process(pid).cpu_times()
        total += times.user + times.system
    return total


def alternate(client, calls, repeats):
    """Median wall and CPU time of each call, the calls run in turn repeats
    times."""
    walls = {name: [] for name in calls}
    cpus = {name: [] for name in calls}
    for _ in range(repeats):
        for name, call in calls.items():
            cpu = cpu_seconds(client)
            walls[name].append(seconds(call))
            cpus[name].append(cpu_seconds(client) - cpu)
    return (
        {name: statistics.median(values) for name, values in walls.items()},
        {name: statistics.median(values) for name, values in cpus.items()},
    )


def report(what, cluster, local, local_name, walls, cpus):
    print(
        f"{what}: cluster {walls[cluster]:.2f} s wall, {cpus[cluster]:.2f} s CPU; "
        f"{local_name} {walls[local]:.2f} s wall, {cpus[local]:.2f} s CPU; "
        f"throughput ratio {walls[local] / walls[cluster]:.3f} (wall), "
        f"{cpus[local] / cpus[cluster]:.3f} (CPU)"
    )


def compare_selfjoin(client, n, repeats):
    T = walk(n)
    calls = {
        "selfjoin": lambda: _korvane.selfjoin(T, M),
        "cluster": lambda: korvane.matrix_profile(T, M, client=client),
    }
    calls["cluster"]()  # warm-up: imports on the workers
    walls, cpus = alternate(client, calls, repeats)
    report(
        f"matrix_profile(client=), n = 2^{int(math.log2(n))}, m = {M}",
        "cluster",
        "selfjoin",
        "_korvane.selfjoin on 2 threads",
        walls,
        cpus,
    )


def compare_batch(client, rows, length, repeats):
    lazy = da.random.default_rng(1).standard_normal((rows, length), chunks=(50, length))
    X = client.persist(lazy.cumsum(axis=1))
    wait(X)
    local = X.compute()
    calls = {
        "selfjoin_batch": lambda: _korvane.selfjoin_batch(local, M),
        "cluster": lambda: korvane.batch_profiles(X, M).compute(),
    }
    calls["cluster"]()
    walls, cpus = alternate(client, calls, repeats)
    report(
        f"batch_profiles(dask array {rows} x {length}), m = {M}",
        "cluster",
        "selfjoin_batch",
        "_korvane.selfjoin_batch on 2 threads",
        walls,
        cpus,
    )


class CostModel:
    """Wall time of a self-join on a cluster, from three measured constants:
    the tile throughput of one core (pairs/s), the cost of one task to the
    cluster (scheduler, transfer, a worker's bookkeeping: seconds of a
    core), and the client's merge rate (result bytes/s)."""

    def __init__(self, pairs_per_second, task_seconds, merge_bytes_per_second):
        self.rate = pairs_per_second
        self.task = task_seconds
        self.merge = merge_bytes_per_second

    def plan(self, n, cores, side=None):
        l = n - M + 1
        side = side or default_tile_size(l, l, True, cores)
        return TilePlan(l, l, side, E)

    def figures(self, n, cores, side=None, network_bytes_per_second=1e9):
        plan = self.plan(n, cores, side)
        tiles = plan.tiles
        s = plan.tile_size
        # Greedy list scheduling of the tiles in plan order (the largest
        # first) onto the cores: the run ends when the busiest core does.
        loads = [0.0] * min(cores, len(tiles))
        heapq.heapify(loads)
        for tile in tiles:
            heapq.heappush(loads, heapq.heappop(loads) + tile.pairs / self.rate + self.task)
        compute = max(loads) if loads else 0.0
        result_bytes = sum(
            RESULT_BYTES_PER_WINDOW
            * (min(s, plan.row_windows - t.row * s) + min(s, plan.col_windows - t.col * s))
            for t in tiles
        )
        segment_bytes = 8 * (s + M - 1)
        moved_in = 2 * segment_bytes * len(tiles)  # at most two segments per tile
        scatter = 8 * (n + (M - 1) * plan.row_segments)
        client = result_bytes / self.merge + scatter / network_bytes_per_second
        return {
            "n": n,
            "cores": cores,
            "side": s,
            "tiles": len(tiles),
            "pairs": plan.pairs,
            "compute_s": compute,
            "client_s": client,
            "wall_s": max(compute, client),
            "bytes_per_tile_in": 2 * segment_bytes,
            "bytes_per_tile_out": result_bytes / max(len(tiles), 1),
            "bytes_moved": scatter + moved_in + result_bytes,
            "client_ingest_bytes_per_s": result_bytes / max(compute, 1e-9),
            "tasks_per_s": len(tiles) / max(compute, 1e-9),
            "client_memory_bytes": 8 * n + 32 * plan.row_windows,
        }


def calibrate(client):
    """The model's constants, measured here in CPU time, which a machine
    shared with other work does not inflate: tiles of 2^15 windows a side on
    every worker at once (so that they share the machine as in a run), a run
    of many tiny tiles, and merging on the client."""
    side = 2**15
    T = walk(2 * side + M - 1, 2)
    rows, cols = T[: side + M - 1], T[side:]
    centres = _native.centres(T, None, True)
    limits = _native.far_limits(T, None, True)

    def one_tile():
        start = time.thread_time()
        _native.join_tile(rows, cols, M, True, 0, side, True, *centres, *limits)
        return time.thread_time() - start

    workers = list(client.nthreads())
    tile_seconds = statistics.median(
        seconds
        for _ in range(3)
        for seconds in client.gather(
            [client.submit(one_tile, pure=False, workers=[worker]) for worker in workers]
        )
    )
    rate = side * side / tile_seconds

    small = walk(2**14, 3)
    tiny_side = 2**9
    plan = TilePlan(len(small) - M + 1, len(small) - M + 1, tiny_side, E)

    def tiny_tiles():
        cluster_matrix_profile(
            small,
            M,
            normalize=True,
            other=None,
            client=client,
            checkpoint=None,
            progress=False,
            _tile_size=tiny_side,
        )

    _, cpus = alternate(client, {"tiny": tiny_tiles}, 3)
    task = max((cpus["tiny"] - plan.pairs / rate) / len(plan.tiles), 0.0)

    bests = Bests(2**20)
    part = np.random.default_rng(4).random(side)
    index = np.arange(side, dtype=np.int64)
    merges = 200
    start = time.thread_time()
    for k in range(merges):
        bests.merge((k * 4099) % (2**20 - side), part, index)
    merge = merges * side * RESULT_BYTES_PER_WINDOW / (time.thread_time() - start)
    print(
        f"calibration (CPU time): tile throughput {rate:.3g} pairs/s on one core; "
        f"{task * 1e3:.2f} ms of a core per task; client merges {merge / 1e9:.2f} GB/s"
    )
    return CostModel(rate, task, merge)


def check_model(model, client, sizes, repeats):
    print(
        "\nmodel against measurement (2 worker processes x 1 thread, default tiles);\n"
        "CPU: core-seconds of every process of the run; cores had: measured CPU / wall"
    )
    print(
        f"{'n':>8} {'side':>7} {'tiles':>6} {'CPU predicted':>14} {'CPU measured':>13} "
        f"{'ratio':>6} {'wall predicted':>15} {'wall measured':>14} {'cores had':>10}"
    )
    cores = sum(client.nthreads().values())
    for n in sizes:
        T = walk(n, 5)
        run = {"run": lambda T=T: korvane.matrix_profile(T, M, client=client)}
        walls, cpus = alternate(client, run, repeats)
        f = model.figures(n, cores)
        work = f["pairs"] / model.rate + f["tiles"] * model.task
        print(
            f"{n:>8} {f['side']:>7} {f['tiles']:>6} {work:>14.2f} {cpus['run']:>13.2f} "
            f"{cpus['run'] / work:>6.2f} {f['wall_s']:>15.2f} {walls['run']:>14.2f} "
            f"{cpus['run'] / walls['run']:>10.2f}"
        )


def project(model):
    print(
        f"\nprojection (network 1 GB/s per link; tile throughput {model.rate:.3g} pairs/s "
        f"per core, {model.task * 1e3:.1f} ms per task, merging {model.merge / 1e9:.2f} GB/s)"
    )
    print(
        f"{'n':>6} {'cores':>6} {'side':>8} {'tiles':>9} {'compute':>10} {'client':>9} "
        f"{'MB/tile in':>10} {'MB/tile out':>11} {'TB moved':>9} {'client MB/s':>11} "
        f"{'tasks/s':>8} {'client GB':>9}"
    )
    for n in (10**8, 10**9):
        for cores in (100, 1000):
            f = model.figures(n, cores)
            print(
                f"{n:>6.0e} {cores:>6} {f['side']:>8} {f['tiles']:>9} "
                f"{f['compute_s'] / 3600:>9.1f}h {f['client_s'] / 3600:>8.2f}h "
                f"{f['bytes_per_tile_in'] / 1e6:>10.1f} {f['bytes_per_tile_out'] / 1e6:>11.1f} "
                f"{f['bytes_moved'] / 1e12:>9.2f} {f['client_ingest_bytes_per_s'] / 1e6:>11.1f} "
                f"{f['tasks_per_s']:>8.2f} {f['client_memory_bytes'] / 1e9:>9.1f}"
            )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--log2n", type=int, default=18)
    parser.add_argument(
        "--skip-comparisons",
        action="store_true",
        help="only calibrate, check and project the cost model",
    )
    args = parser.parse_args()
    _korvane.initialize()
    with (
        LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as cluster,
        Client(cluster) as client,
    ):
        if not args.skip_comparisons:
            compare_selfjoin(client, 2**args.log2n, args.repeats)
            compare_batch(client, 2000, 4096, args.repeats)
        model = calibrate(client)
        check_model(model, client, [2**16, 2**17, 2**18], args.repeats)
        project(model)
        # The same at the tile throughput of an idle core of this machine.
        project(CostModel(IDLE_PAIRS_PER_SECOND, model.task, model.merge))


if __name__ == "__main__":
    main()
