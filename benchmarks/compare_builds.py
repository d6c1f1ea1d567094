"""Whether two builds give the same results to the last bit: every _korvane
join (selfjoin, abjoin, selfjoin_batch, both modes) and korvane.matrix_profile
(self-join and AB-join, every array of the result), on series with NaN runs,
flat stretches and near-flat noise, with one and two threads.

Each build computes in its own interpreter and writes its arrays to a file;
the files are then compared with numpy.array_equal (NaN equal to NaN).

    .venv/bin/python benchmarks/compare_builds.py --baseline /path/to/other/.venv/bin/python
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

COMPUTE = r"""
import sys
import numpy as np
import _korvane, korvane
_korvane.initialize()
rng = np.random.default_rng(7)
walk = rng.standard_normal(3_000).cumsum()
walk[200:230] = np.nan
walk[900:1_100] = 5.0
walk[1_500:1_700] = 2.0 + 1e-11 * rng.standard_normal(200)
other = rng.standard_normal(1_200).cumsum()
other[50:60] = np.nan
other[300:420] = -1.0
batch = np.stack([walk[:1_000], walk[1_000:2_000], walk[2_000:], other[:1_000]])
out = {}
for m in (3, 50):
    for z in (True, False):
        key = f"m{m}-{'z' if z else 'raw'}"
        out[f"selfjoin {key}"] = _korvane.selfjoin(walk, m, z)
        out[f"abjoin {key}"] = _korvane.abjoin(walk, other, m, z)
        out[f"abjoin reversed {key}"] = _korvane.abjoin(other, walk, m, z)
        out[f"selfjoin_batch {key}"] = _korvane.selfjoin_batch(batch, m, z)
        for name, mp in (("self", korvane.matrix_profile(walk, m, normalize=z)),
                         ("ab", korvane.matrix_profile(walk, m, normalize=z, other=other))):
            for field in ("distances", "indices", "left_distances", "left_indices",
                          "right_distances", "right_indices"):
                value = getattr(mp, field)
                if value is not None:
                    out[f"matrix_profile {name} {field} {key}"] = np.asarray(value)
np.savez(sys.argv[1], **out)
"""


def compute(python, path, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run([python, "-c", COMPUTE, path], env=env, check=True)
    return np.load(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True, help="python of a venv with another build")
    args = parser.parse_args()
    differing = 0
    with tempfile.TemporaryDirectory() as tmp:
        for threads in (1, 2):
            this = compute(sys.executable, os.path.join(tmp, f"this{threads}.npz"), threads)
            base = compute(args.baseline, os.path.join(tmp, f"base{threads}.npz"), threads)
            assert sorted(this.files) == sorted(base.files)
            for name in this.files:
                if not np.array_equal(this[name], base[name], equal_nan=True):
                    differing += 1
                    print(f"differs: {name} ({threads} threads)")
            print(f"{threads} thread(s): {len(this.files)} arrays compared")
    print("all equal" if differing == 0 else f"{differing} arrays differ")
    sys.exit(differing != 0)


if __name__ == "__main__":
    main()
