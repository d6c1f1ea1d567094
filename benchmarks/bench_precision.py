"""Near-zero distances, side by side with peer libraries: how far each
library's smallest z-normalized distances are from the exact ones.

Cases (self-joins):
  copies   a random walk in which windows are copied elsewhere: the copied
           windows' true distance is 0;
  m4       m = 4 on a random walk of 10^5 values, whose smallest distances
           are tiny and carry the most rounding relative to their size;
  shifted  a random walk whose second half is shifted by 300.
The exact distance of a window is the distance to its true nearest neighbour,
found by brute force over all windows in long double (tests/reference.py);
it is computed for a subsample: the windows with the smallest distances by
any library, and a random sample.

Ours: _korvane.selfjoin (the profile alone) and korvane.matrix_profile (with
partners, whose distances are recomputed from their pairs). Peers: stumpy
(stump) and pyscamp (selfjoin), run with the interpreter given by
--peers-python, an environment of their own (never the project's):

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install stumpy pyscamp
    .venv/bin/python benchmarks/bench_precision.py --peers-python /tmp/peers/bin/python

Without --peers-python only ours are measured. Each line gives the largest
absolute error over the subsample, and the largest relative error over its
windows whose exact distance is not 0.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "tests"))
import reference  # noqa: E402

PEERS = """
import sys
import numpy as np
T, m, out = np.load(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
profiles = {}
try:
    import stumpy
    profiles["stumpy"] = stumpy.stump(T, m)[:, 0].astype(np.float64)
except ImportError:
    pass
try:
    import pyscamp
    profiles["pyscamp"] = np.asarray(pyscamp.selfjoin(T, m)[0], dtype=np.float64)
except ImportError:
    pass
np.savez(out, **profiles)
"""


def copies(rng):
    n, m = 20_000, 50
    T = np.cumsum(rng.standard_normal(n))
    for source in range(500, n - 2000, 3000):
        T[source + 1000 : source + 1000 + m] = T[source : source + m]
    return T, m


def m4(rng):
    return np.cumsum(rng.standard_normal(100_000)), 4


def shifted(rng):
    T = np.cumsum(rng.standard_normal(20_000))
    T[len(T) // 2 :] += 300.0
    return T, 100


def nearest_exact(T, m, chosen):
    """The exact distance from each chosen window to its nearest neighbour
    outside the exclusion zone, in long double."""
    U, usable, _ = reference._unit_windows(T, m)
    e = reference.exclusion_zone(m)
    idx = np.arange(len(U))
    exact = []
    for i in chosen:
        D = U[usable & (np.abs(idx - i) > e)] - U[i]
        exact.append(float(np.sqrt(m * (D * D).sum(axis=1).min())))
    return np.array(exact)


def ours(T, m):
    import _korvane
    import korvane

    return {
        "korvane selfjoin": _korvane.selfjoin(T, m, True),
        "korvane matrix_profile": korvane.matrix_profile(T, m).distances,
    }


def peers(T, m, python):
    if python is None:
        return {}
    with tempfile.TemporaryDirectory() as folder:
        series, out = os.path.join(folder, "T.npy"), os.path.join(folder, "out.npz")
        np.save(series, T)
        subprocess.run([python, "-c", PEERS, series, str(m), out], check=True)
        with np.load(out) as saved:
            return {name: saved[name] for name in saved.files}


def main():
    import _korvane

    _korvane.initialize()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peers-python", help="interpreter with stumpy and pyscamp")
    parser.add_argument(
        "--smallest",
        type=int,
        default=100,
        help="windows with the smallest distances taken from each library",
    )
    parser.add_argument("--sample", type=int, default=100, help="random windows besides")
    args = parser.parse_args()

    for name, make in [("copies", copies), ("m4", m4), ("shifted", shifted)]:
        rng = np.random.default_rng(0)
        T, m = make(rng)
        profiles = {**ours(T, m), **peers(T, m, args.peers_python)}
        l = len(T) - m + 1
        chosen = set(rng.choice(l, size=min(args.sample, l), replace=False).tolist())
        for profile in profiles.values():
            chosen.update(np.argsort(profile, kind="stable")[: args.smallest].tolist())
        chosen = np.array(sorted(chosen))
        exact = nearest_exact(T, m, chosen)
        print(
            f"{name}: n = {len(T)}, m = {m}, {len(chosen)} windows, "
            f"smallest exact distance {exact.min():.3g}"
        )
        for library, profile in profiles.items():
            error = np.abs(profile[chosen] - exact)
            nonzero = exact > 0
            relative = (error[nonzero] / exact[nonzero]).max() if nonzero.any() else math.nan
            print(f"  {library:24s} largest error {error.max():.2g}, relative {relative:.2g}")


if __name__ == "__main__":
    main()
