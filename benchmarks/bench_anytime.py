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

    .venv/bin/python benchmarks/bench_anytime.py [--series 20] [--repeats 3]
"""

import argparse
import statistics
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--fraction", type=float, default=0.05)
    args = parser.parse_args()
    quality(args.series, args.fraction)
    cost(args.repeats, args.fraction)


if __name__ == "__main__":
    main()
