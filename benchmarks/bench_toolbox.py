"""Chains, consensus motif, MPdist and snippets: korvane against stumpy's
allc/atsc, ostinato, mpdist and snippets, side by side.

Each library runs in an interpreter of its own (stumpy lives in a separate
environment, never beside korvane), as a worker that this script drives
through a pipe. Every case is run on both sides alternately, several
times, after a warm-up call (stumpy compiles its kernels on first use); the
time is the process CPU time of one call with one thread on each side (the
measure least disturbed by other load on the machine), and the figure is the
median ratio stumpy / korvane. The results of the two sides are compared.

    python benchmarks/bench_toolbox.py --peer-python /path/to/env/bin/python [--reps 5]

The korvane side runs in the interpreter that runs this script.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

# One thread on each side: CPU time then measures the work, not the waiting.
ONE_THREAD = {
    "OMP_NUM_THREADS": "1",
    "NUMBA_NUM_THREADS": "1",
    "MKL_NUM_THREADS": "1",
    "OPENBLAS_NUM_THREADS": "1",
}


# The data of each case, made the same way on both sides.


def walk(n: int, seed: int) -> np.ndarray:
    return np.random.default_rng(seed).standard_normal(n).cumsum()


def drifting_chain(n: int, m: int, copies: int = 10, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng(seed)
    T = 0.1 * rng.standard_normal(n)
    t = np.arange(m)
    spacing = (n - 2 * m) // copies
    for k in range(copies):
        s = m + k * spacing
        T[s : s + m] += np.sin(2 * np.pi * t / m) + 0.12 * k * np.sin(6 * np.pi * t / m)
    return T


def sharing(count: int, n: int, m: int, seed: int = 3) -> list[np.ndarray]:
    rng = np.random.default_rng(seed)
    t = np.arange(m)
    shape = 4 * np.sin(2 * np.pi * t / m) * np.exp(-(((t - m / 2) / (m / 3)) ** 2))
    series = []
    for _ in range(count):
        T = 0.3 * rng.standard_normal(n).cumsum()
        place = int(rng.integers(0, n - m))
        T[place : place + m] = T[place] + shape + 0.05 * rng.standard_normal(m)
        series.append(T)
    return series


def pieces(n: int, m: int, seed: int = 4) -> np.ndarray:
    rng = np.random.default_rng(seed)
    t = np.arange(m)
    shapes = [
        np.sin(2 * np.pi * t / m),
        np.sign(np.sin(4 * np.pi * t / m) + 0.1),
        (t % (m // 2)) / m,
    ]
    order = rng.integers(0, 3, n // m + 1)
    T = np.concatenate([shapes[k] for k in np.sort(order)])[:n]
    return T + 0.05 * rng.standard_normal(n)


CASES = {
    "chains (n=4000, m=50)": ("chains", {"n": 4000, "m": 50}),
    "consensus (5 x 1500, m=50)": ("consensus", {"count": 5, "n": 1500, "m": 50}),
    "mpdist (3000 + 2500, m=50)": ("mpdist", {"n": 3000, "n_other": 2500, "m": 50}),
    "snippets (n=1500, m=50, k=3)": ("snippets", {"n": 1500, "m": 50, "k": 3}),
    "chains (n=20000, m=100)": ("chains", {"n": 20000, "m": 100}),
    "consensus (8 x 5000, m=100)": ("consensus", {"count": 8, "n": 5000, "m": 100}),
    "mpdist (20000 + 15000, m=100)": ("mpdist", {"n": 20000, "n_other": 15000, "m": 100}),
    "snippets (n=6000, m=200, k=3)": ("snippets", {"n": 6000, "m": 200, "k": 3}),
}


def data(kind: str, p: dict) -> object:
    if kind == "chains":
        return drifting_chain(p["n"], p["m"])
    if kind == "consensus":
        return sharing(p["count"], p["n"], p["m"])
    if kind == "mpdist":
        return walk(p["n"], 1), walk(p["n_other"], 2)
    return pieces(p["n"], p["m"])


# The two sides.


def korvane_side(kind: str, p: dict, x: object) -> object:
    import korvane

    if kind == "chains":
        found = korvane.chains(korvane.matrix_profile(x, p["m"]))
        return {"unanchored": found[0].tolist(), "all": sorted(c.tolist() for c in found)}
    if kind == "consensus":
        c = korvane.consensus_motif(x, p["m"])
        return {"radius": c.radius, "series": c.series_index, "window": c.window}
    if kind == "mpdist":
        return korvane.mpdist(x[0], x[1], p["m"])
    found = korvane.snippets(x, p["m"], p["k"])
    return {"windows": [s.window for s in found], "fractions": [s.fraction for s in found]}


def stumpy_side(kind: str, p: dict, x: object) -> object:
    import stumpy

    if kind == "chains":
        mp = stumpy.stump(x, p["m"])
        S, C = stumpy.allc(mp[:, 2].astype(np.int64), mp[:, 3].astype(np.int64))
        return {"unanchored": [int(i) for i in C], "all": sorted([int(i) for i in c] for c in S)}
    if kind == "consensus":
        radius, series, window = stumpy.ostinato(x, p["m"])
        return {"radius": float(radius), "series": int(series), "window": int(window)}
    if kind == "mpdist":
        return float(stumpy.mpdist(x[0], x[1], p["m"]))
    found = stumpy.snippets(x, p["m"], p["k"])
    return {"windows": [int(w) for w in found[1]], "fractions": [float(f) for f in found[3]]}


def worker(side: str) -> None:
    """Answers one case per line of standard input: its CPU time and result."""
    call = korvane_side if side == "korvane" else stumpy_side
    for line in sys.stdin:
        request = json.loads(line)
        kind, p = request["kind"], request["params"]
        x = data(kind, p)
        start = time.process_time()
        result = call(kind, p, x)
        seconds = time.process_time() - start
        print(json.dumps({"seconds": seconds, "result": result}), flush=True)


class Side:
    def __init__(self, python: str, side: str) -> None:
        env = {**os.environ, **ONE_THREAD}
        self.process = subprocess.Popen(
            [python, __file__, "--worker", side],
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )

    def run(self, kind: str, params: dict) -> dict:
        assert self.process.stdin is not None and self.process.stdout is not None
        self.process.stdin.write(json.dumps({"kind": kind, "params": params}) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError("a benchmark worker stopped")
        return json.loads(answer)

    def close(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.close()
        self.process.wait()


def agreement(kind: str, ours: object, theirs: object) -> str:
    if kind == "chains":
        same_all = ours["all"] == theirs["all"]
        same_first = ours["unanchored"] == theirs["unanchored"]
        return (
            f"unanchored chain {'same' if same_first else 'DIFFERS'} (length "
            f"{len(ours['unanchored'])}); all chains {'same' if same_all else 'DIFFER'}"
        )
    if kind == "consensus":
        where = (ours["series"], ours["window"]) == (theirs["series"], theirs["window"])
        return (
            f"radius {ours['radius']:.6f} vs {theirs['radius']:.6f}; "
            f"{'same window' if where else 'other window'}"
        )
    if kind == "mpdist":
        return f"{ours:.9f} vs {theirs:.9f} (|diff| {abs(ours - theirs):.1e})"
    same = ours["windows"] == theirs["windows"]
    diff = max(abs(a - b) for a, b in zip(ours["fractions"], theirs["fractions"]))
    return f"windows {'same' if same else 'DIFFER'} {ours['windows']}; fractions |diff| {diff:.1e}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", help="interpreter of the environment with stumpy")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--worker", choices=["korvane", "stumpy"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker)
        return
    if not args.peer_python:
        parser.error("--peer-python is needed: the interpreter of an environment with stumpy")

    ours, theirs = Side(sys.executable, "korvane"), Side(args.peer_python, "stumpy")
    try:
        print(f"one thread each, process CPU time, median of {args.reps} alternating runs")
        print(f"{'case':<30} {'korvane s':>10} {'stumpy s':>10} {'stumpy/korvane':>15}  results")
        for name, (kind, params) in CASES.items():
            ours.run(kind, params)  # warm-up: stumpy compiles here
            theirs.run(kind, params)
            ratios, our_times, their_times = [], [], []
            for _ in range(args.reps):
                a = ours.run(kind, params)
                b = theirs.run(kind, params)
                our_times.append(a["seconds"])
                their_times.append(b["seconds"])
                ratios.append(b["seconds"] / max(a["seconds"], 1e-9))
            print(
                f"{name:<30} {statistics.median(our_times):>10.4f} "
                f"{statistics.median(their_times):>10.4f} {statistics.median(ratios):>15.1f}  "
                f"{agreement(kind, a['result'], b['result'])}",
                flush=True,
            )
    finally:
        ours.close()
        theirs.close()


if __name__ == "__main__":
    main()
