"""Reading a long series against computing its profile.

Writes a series of n values (default 10^6, a random walk) as a one-column
CSV, a two-column CSV with a time column, a gzip-compressed CSV and a
Parquet file, then prints the median time of korvane.read_series on each
(several runs, the files taken in turn), and the time of one self-join of
the series (korvane.matrix_profile, m = 100): the split of a `korvane
profile` run between reading and joining.

    .venv/bin/python benchmarks/bench_read.py [--n 1000000] [--repeats 5] [--no-join]
"""

import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import korvane

M = 100


def write_files(folder: Path, n: int) -> dict[str, tuple[Path, dict]]:
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    times = pd.date_range("2021-01-01", periods=n, freq="s")
    files = {
        "CSV, one column": (folder / "one.csv", {}),
        "CSV, time and value": (folder / "two.csv", {"column": "value", "time_column": "time"}),
        "CSV, gzip": (folder / "one.csv.gz", {}),
        "Parquet, time and value": (
            folder / "two.parquet",
            {"column": "value", "time_column": "time"},
        ),
    }
    pd.DataFrame({"value": T}).to_csv(files["CSV, one column"][0], index=False)
    pd.DataFrame({"value": T}).to_csv(files["CSV, gzip"][0], index=False)
    two = pd.DataFrame({"time": times, "value": T})
    two.to_csv(files["CSV, time and value"][0], index=False)
    two.to_parquet(files["Parquet, time and value"][0])
    return files


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-join", action="store_true", help="time the reading only")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        files = write_files(Path(folder), args.n)
        seconds: dict[str, list[float]] = {name: [] for name in files}
        for _ in range(args.repeats):
            for name, (path, options) in files.items():
                start = time.perf_counter()
                series = korvane.read_series(path, **options)
                seconds[name].append(time.perf_counter() - start)
                assert len(series.values) == args.n
        print(f"reading {args.n} values (median of {args.repeats} runs):")
        for name, runs in seconds.items():
            print(f"  {name:<26} {statistics.median(runs):7.3f} s")

        if args.no_join:
            return
        T = korvane.read_series(files["CSV, one column"][0]).values
        start = time.perf_counter()
        korvane.matrix_profile(T, M)
        join = time.perf_counter() - start
        read = statistics.median(seconds["CSV, one column"])
        print(f"self-join, m = {M}:           {join:7.3f} s")
        print(f"reading is {100 * read / (read + join):.2f} % of reading and joining")


if __name__ == "__main__":
    main()
