"""What korvane.approximate_profile finds, and what it costs.

1. Quality: random walks of 2^16 values, each with a planted motif pair (the
   steps of one window of m = 100 repeated elsewhere with a little noise).
   With fraction=0.05, how often the top motif of the approximate profile is
   the planted pair, and the median ratio approximate / exact of the 100
   lowest distances of the exact profile (per series, then the median over
   the series). The same for the seeding pass alone.
2. Cost: approximate_profile(fraction=0.05) against matrix_profile on the
   same series of 2^18 values, run alternately in one process; the median of
   the per-repetition time ratios. And the seeding pass alone as a share of
   the full join's time, at 2^16 and 2^18.

3. Targets (--targets): random walks of 2^18 (and, with --log2n 20, 2^20)
   values with three planted near-copy pairs, fraction=0.05, one run per
   seed: in how many seeds every planted pair is among the top-3 motifs (and
   in how many the exact profile's top-3 motifs hold them: a planted pair
   whose noise leaves it farther apart than a pair the walk made by chance is
   not a top motif of the exact profile either), the median ratio
   approximate / exact over the whole profile and over the 100 lowest exact
   distances, and the time as a share of the exact join's. With
   --peer PYTHON (a venv with stumpy), the same for stumpy's
   scrump(pre_scrump=True) given the same time as korvane's run (prescrump,
   then update() until that time is spent), in its own interpreter. Times
   are process CPU time (run with OMP_NUM_THREADS=1 NUMBA_NUM_THREADS=1).

    .venv/bin/python benchmarks/bench_anytime.py [--series 20] [--repeats 3]
    .venv/bin/python benchmarks/bench_anytime.py --targets [--log2n 18] [--series 20] \
        [--noise 0.05] [--peer /work/peers-venv/bin/python]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import textwrap
import time

import numpy as np

import korvane

M = 100


def planted_walk(n, seed, noise=0.05):
    """A random walk whose steps from b repeat those from a (plus noise) for
    one window: windows a and b are the planted motif pair."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_normal(n)
    a = int(rng.integers(0, n // 2 - M))
    b = int(rng.integers(n // 2, n - M))
    steps[b : b + M] = steps[a : a + M] + noise * rng.standard_normal(M)
    return np.cumsum(steps), a, b


def is_planted(mp, a, b):
    """Whether the profile's top motif pairs a window near a with one near b."""
    top = int(np.argmin(mp.distances))
    pair = sorted((top, int(mp.indices[top])))
    zone = mp.exclusion_zone
    return abs(pair[0] - a) <= zone and abs(pair[1] - b) <= zone


def lowest_ratio(mp, exact, count=100):
    lowest = np.argsort(exact.distances)[:count]
    return float(np.median(mp.distances[lowest] / exact.distances[lowest]))


def quality(n_series, fraction):
    rows = {"seeding only": [], f"fraction={fraction}": []}
    exact_found = 0
    for seed in range(n_series):
        T, a, b = planted_walk(2**16, seed)
        exact = korvane.matrix_profile(T, M)
        exact_found += is_planted(exact, a, b)
        seeding = korvane.approximate_profile(T, M, seed=seed)
        rows["seeding only"].append(
            (
                is_planted(seeding.profile, a, b),
                lowest_ratio(seeding.profile, exact),
                seeding.fraction_done,
            )
        )
        partial = seeding.refine(fraction=fraction)
        rows[f"fraction={fraction}"].append(
            (
                is_planted(partial.profile, a, b),
                lowest_ratio(partial.profile, exact),
                partial.fraction_done,
            )
        )
    print(
        f"{n_series} random walks of 2^16 values with a planted pair, m = {M}; "
        f"the exact top motif is the planted pair in {exact_found}"
    )
    print(
        f"{'run':<16} {'planted pair is top motif':>26} {'median ratio, 100 lowest':>25} "
        f"{'fraction done':>14}"
    )
    for name, results in rows.items():
        found = sum(r[0] for r in results)
        ratio = statistics.median(r[1] for r in results)
        done = statistics.median(r[2] for r in results)
        print(f"{name:<16} {f'{found} / {len(results)}':>26} {ratio:>25.4f} {done:>14.4f}")


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def cost(repeats, fraction):
    print()
    print(
        f"{'n':>7} {'matrix_profile s':>17} {'seeding s':>10} {'seeding / full':>15} "
        f"{f'fraction={fraction} s':>15} {'ratio to full':>14}"
    )
    for log2n in (16, 18):
        T = np.cumsum(np.random.default_rng(log2n).standard_normal(2**log2n))
        korvane.approximate_profile(T[:4096], M, fraction=0.5)  # warm-up: threads
        full, seeding, partial = [], [], []
        for _ in range(repeats):
            full.append(seconds_of(lambda T=T: korvane.matrix_profile(T, M)))
            seeding.append(seconds_of(lambda T=T: korvane.approximate_profile(T, M)))
            partial.append(
                seconds_of(lambda T=T: korvane.approximate_profile(T, M, fraction=fraction))
            )
        seeding_share = statistics.median(s / f for s, f in zip(seeding, full))
        ratio = statistics.median(p / f for p, f in zip(partial, full))
        print(
            f"{'2^' + str(log2n):>7} {statistics.median(full):>17.3f} "
            f"{statistics.median(seeding):>10.3f} {seeding_share:>15.4f} "
            f"{statistics.median(partial):>15.3f} {ratio:>14.4f}"
        )


def three_planted(n, seed, noise=0.05):
    """A random walk whose steps repeat (plus noise) at three pairs of places."""
    rng = np.random.default_rng(seed)
    steps = rng.standard_normal(n)
    part, pairs = n // 6, []
    for p in range(3):
        a = int(rng.integers(2 * p * part, (2 * p + 1) * part - M))
        b = int(rng.integers((2 * p + 1) * part, (2 * p + 2) * part - M))
        steps[b : b + M] = steps[a : a + M] + noise * rng.standard_normal(M)
        pairs.append((a, b))
    return np.cumsum(steps), pairs


def top_motifs(distances, indices, count=3):
    d, found = distances.copy(), []
    for _ in range(count):
        i = int(np.argmin(d))
        found.append(tuple(sorted((i, int(indices[i])))))
        for w in found[-1]:
            d[max(0, w - M) : w + M] = np.inf
    return found


def all_found(distances, indices, pairs, zone=M // 4):
    found = top_motifs(distances, indices)
    return all(any(abs(x - a) <= zone and abs(y - b) <= zone for x, y in found) for a, b in pairs)


# stumpy's scrump in an interpreter of its own, given a time budget.
PEER = textwrap.dedent("""
    import sys, time
    import numpy as np
    import stumpy
    T = np.load(sys.argv[1]); budget = float(sys.argv[2])
    stumpy.scrump(T[:4000], 100, percentage=0.01, pre_scrump=True).update()  # warm up
    began = time.process_time()
    run = stumpy.scrump(T, 100, percentage=0.001, pre_scrump=True)
    while time.process_time() - began < budget:
        run.update()
    np.save(sys.argv[3], np.stack([run.P_, run.I_.astype(float)]))
    print(time.process_time() - began)
""")


def targets(log2n, n_series, fraction, peer, noise):
    rows = {"korvane": []}
    exact_found = 0
    if peer:
        rows["stumpy scrump"] = []
    for seed in range(n_series):
        T, pairs = three_planted(2**log2n, seed, noise)
        # Process CPU time: the least disturbed by other load on the machine.
        began = time.process_time()
        exact = korvane.matrix_profile(T, M)
        exact_s = time.process_time() - began
        exact_holds = all_found(exact.distances, exact.indices, pairs)
        exact_found += exact_holds
        began = time.process_time()
        ap = korvane.approximate_profile(T, M, fraction=fraction, seed=seed).profile
        ours_s = time.process_time() - began
        low = np.argsort(exact.distances)[:100]
        ratio = ap.distances / exact.distances
        rows["korvane"].append(
            (
                all_found(ap.distances, ap.indices, pairs),
                float(np.median(ratio)),
                float(np.median(ratio[low])),
                ours_s / exact_s,
            )
        )
        line = f"seed {seed}: exact holds the pairs {exact_holds}, korvane {rows['korvane'][-1]}"
        if peer:
            with tempfile.TemporaryDirectory() as tmp:
                np.save(os.path.join(tmp, "T.npy"), T)
                out = os.path.join(tmp, "P.npy")
                run = subprocess.run(
                    [peer, "-c", PEER, os.path.join(tmp, "T.npy"), str(ours_s), out],
                    capture_output=True,
                    text=True,
                    check=True,
                )
                P, I = np.load(out)
            theirs_s = float(run.stdout.split()[-1])
            ratio = P / exact.distances
            rows["stumpy scrump"].append(
                (
                    all_found(P, I.astype(np.int64), pairs),
                    float(np.median(ratio)),
                    float(np.median(ratio[low])),
                    theirs_s / exact_s,
                )
            )
            line += f", stumpy {rows['stumpy scrump'][-1]}"
        print(line, flush=True)
    print(
        f"{n_series} random walks of 2^{log2n} values with three planted pairs, m = {M}, "
        f"fraction = {fraction} (stumpy: the same time); the exact profile's top-3 motifs "
        f"hold all three planted pairs in {exact_found}"
    )
    print(
        f"{'run':<14} {'all 3 pairs in top-3':>21} {'median ratio':>13} "
        f"{'median ratio, 100 lowest':>25} {'time / exact':>13}"
    )
    for name, results in rows.items():
        print(
            f"{name:<14} {f'{sum(r[0] for r in results)} / {len(results)}':>21} "
            f"{statistics.median(r[1] for r in results):>13.4f} "
            f"{statistics.median(r[2] for r in results):>25.4f} "
            f"{statistics.median(r[3] for r in results):>13.3f}"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--fraction", type=float, default=0.05)
    parser.add_argument("--targets", action="store_true")
    parser.add_argument("--log2n", type=int, default=18)
    parser.add_argument("--peer", default=None, help="python of a venv with stumpy")
    parser.add_argument(
        "--noise", type=float, default=0.05, help="of the planted copies' steps (--targets)"
    )
    args = parser.parse_args()
    if args.targets:
        targets(args.log2n, args.series, args.fraction, args.peer, args.noise)
        return
    quality(args.series, args.fraction)
    cost(args.repeats, args.fraction)


if __name__ == "__main__":
    main()
