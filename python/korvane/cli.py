"""The `korvane` command: profile, batch and demo."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from collections.abc import Sequence
from typing import NoReturn

import numpy as np

from . import __version__, engine
from .analysis import analyse
from .example import EXAMPLE_SEED, example_series
from .io import InputError, check_output_path, read_batch, read_series, write_array
from .plot import require_matplotlib, save_plot
from .report import format_report

# A batch is computed in chunks of rows so that progress can be shown; each
# chunk gives every core several whole series, which keeps the cores evenly
# busy, and there are at most about this many chunks.
SERIES_PER_CORE_PER_CHUNK = 4
PROGRESS_STEPS = 100


class _Parser(argparse.ArgumentParser):
    """Reports a bad command line as one line on stderr, exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


def _whole_number(text: str, least: int, what: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} must be a whole number, not {text!r}") from None
    if value < least:
        raise argparse.ArgumentTypeError(f"{what} must be at least {least} (got {value})")
    return value


def _window_size(text: str) -> int:
    return _whole_number(text, 1, "window size m")


def _count(text: str) -> int:
    return _whole_number(text, 0, "--top")


def _fraction(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"--approximate must be a number, not {text!r}") from None
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"--approximate must lie between 0 and 1 (got {text})")
    return value


def _check_window(m: int, length: int, where: str) -> None:
    if m > length:
        raise InputError(f"window size m = {m} is larger than {where} ({length} values)")


def _profile(args: argparse.Namespace) -> int:
    if args.out is not None:
        check_output_path(args.out, (".npy", ".csv"))
    if args.plot is not None:
        check_output_path(args.plot, (".png",), "--plot")
        require_matplotlib()
    series = read_series(args.series, args.column)
    other = None if args.against is None else read_series(args.against, args.column)
    _check_window(args.m, len(series.values), series.label)
    if other is not None:
        _check_window(args.m, len(other.values), other.label)

    run = analyse(series.values, args.m, normalize=not args.raw, top=args.top,
                  other=None if other is None else other.values, approximate=args.approximate)
    # Files first, report last: a run that fails to write prints no report.
    written = []
    if args.out is not None:
        write_array(args.out, run.profile)
        written.append(f"profile written to {args.out}")
    if args.plot is not None:
        save_plot(args.plot, series.values, run, f"{series.label}, m = {args.m}",
                  None if other is None else other.values)
        written.append(f"plot written to {args.plot}")
    print(format_report(run, series.label, None if other is None else other.label))
    if written:
        print("\n" + "\n".join(written))
    return 0


class _Progress:
    """A one-line progress bar on stderr, only when stderr is a terminal."""

    WIDTH = 30

    def __init__(self, total: int, enabled: bool) -> None:
        self._total = total
        self._enabled = enabled and sys.stderr.isatty()

    def show(self, done: int) -> None:
        if not self._enabled:
            return
        filled = self.WIDTH * done // max(self._total, 1)
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        sys.stderr.write(f"\r[{bar}] {done}/{self._total} series")
        sys.stderr.flush()

    def close(self) -> None:
        if self._enabled:
            sys.stderr.write("\n")


def _batch(args: argparse.Namespace) -> int:
    check_output_path(args.out, (".npy",))
    batch = read_batch(args.series)
    rows, length = batch.shape
    _check_window(args.m, length, f"the rows of {args.series}")

    cores = len(os.sched_getaffinity(0))
    chunk = max(SERIES_PER_CORE_PER_CHUNK * cores, math.ceil(rows / PROGRESS_STEPS))
    profiles = np.empty((rows, length - args.m + 1))
    progress = _Progress(rows, not args.quiet)
    start = time.perf_counter()
    progress.show(0)
    for first in range(0, rows, chunk):
        last = min(first + chunk, rows)
        profiles[first:last] = engine.selfjoin_batch(batch[first:last], args.m, not args.raw)
        progress.show(last)
    progress.close()
    seconds = time.perf_counter() - start

    write_array(args.out, profiles)
    if not args.quiet:
        mode = "raw Euclidean" if args.raw else "z-normalized"
        print(f"{rows} series of {length} values, m = {args.m}, {mode}: {seconds:.3f} s; "
              f"profiles ({rows} x {length - args.m + 1}) written to {args.out}")
    return 0


def _demo(args: argparse.Namespace) -> int:
    if args.plot is not None:
        check_output_path(args.plot, (".png",), "--plot")
        require_matplotlib()
    example = example_series()
    m = example.window
    run = analyse(example.values, m)
    label = f"embedded example (seed {EXAMPLE_SEED})"
    if args.plot is not None:
        save_plot(args.plot, example.values, run, f"{label}, m = {m}")

    (a, b), (c, d) = example.motif, example.anomaly
    motif = run.motifs[0] if run.motifs else None
    discord = run.discords[0] if run.discords else None
    if motif is not None and example.matches_motif(motif.window, motif.partner, run.zone):
        motif_verdict = f"found, top motif = windows {motif.window} and {motif.partner}"
    else:
        motif_verdict = "NOT found by the top motif"
    if discord is not None and example.overlaps_anomaly(discord.window):
        discord_verdict = (f"found, top discord = window {discord.window} "
                           f"(values {discord.window} to {discord.window + m - 1})")
    else:
        discord_verdict = "NOT found by the top discord"

    print(format_report(run, label))
    print()
    print(f"planted motif    windows {a} and {b}: {motif_verdict}")
    print(f"planted anomaly  values {c} to {d - 1}: {discord_verdict}")
    if args.plot is not None:
        print(f"plot written to {args.plot}")
    return 0 if "NOT" not in motif_verdict + discord_verdict else 1


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="korvane",
                     description="Matrix profiles of time series: motifs and discords.")
    parser.add_argument("--version", action="version", version=f"korvane {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    profile = commands.add_parser(
        "profile", help="profile one series and report its motifs and discords",
        description="Compute the matrix profile of one series (a self-join, or an AB-join "
                    "against another series) and report its top motifs and discords.")
    profile.add_argument("series", metavar="SERIES",
                         help=".npy, .csv or .txt file, or - for standard input")
    profile.add_argument("-m", type=_window_size, required=True, metavar="M",
                         help="window size")
    profile.add_argument("--raw", action="store_true",
                         help="raw Euclidean distances instead of z-normalized ones")
    profile.add_argument("--against", metavar="OTHER",
                         help="AB-join: compare each window of SERIES with the windows of OTHER")
    profile.add_argument("--column", metavar="C",
                         help="column to read from SERIES (and OTHER), by header name or "
                              "by index from 0")
    profile.add_argument("--top", type=_count, default=3, metavar="K",
                         help="number of motifs and of discords to report (default 3)")
    profile.add_argument("--approximate", type=_fraction, metavar="FRACTION",
                         help="compare only this share of the pairs of windows (0 to 1): "
                              "quicker, and every distance is an upper bound")
    profile.add_argument("--out", metavar="FILE", help="write the profile to FILE (.npy or .csv)")
    profile.add_argument("--plot", metavar="FILE.png", help="draw series and profile to a PNG")
    profile.set_defaults(run=_profile)

    batch = commands.add_parser(
        "batch", help="profiles of many equal-length series (rows of a 2-D .npy)",
        description="Compute the self-join profile of every row of a 2-D .npy array.")
    batch.add_argument("series", metavar="SERIES.npy", help="2-D array, one series per row")
    batch.add_argument("-m", type=_window_size, required=True, metavar="M", help="window size")
    batch.add_argument("--raw", action="store_true",
                       help="raw Euclidean distances instead of z-normalized ones")
    batch.add_argument("--out", required=True, metavar="FILE.npy",
                       help="where to write the 2-D array of profiles")
    batch.add_argument("--quiet", action="store_true",
                       help="no progress bar and no summary line")
    batch.set_defaults(run=_batch)

    demo = commands.add_parser(
        "demo", help="find the planted motif and anomaly in the embedded example series",
        description="Profile the embedded example series and check that the top motif and "
                    "the top discord are the planted ones.")
    demo.add_argument("--plot", metavar="FILE.png", help="draw series and profile to a PNG")
    demo.set_defaults(run=_demo)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        status: int = args.run(args)
        sys.stdout.flush()
    except InputError as err:
        print(f"korvane: error: {err}", file=sys.stderr)
        return 2
    except MemoryError:
        print("korvane: error: not enough memory for this series and window", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (as with `| head`); stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return status
