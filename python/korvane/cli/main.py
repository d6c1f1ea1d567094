"""The `korvane` command: profile, match, batch, pan, demo, chains, snippets
and consensus.

One function per subcommand (`_profile`, `_match`, `_batch`, `_pan`, `_demo`, ...), each
with the function that declares its options; options that several commands
share are declared by the `_add_*` helpers.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import time
import warnings
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, NoReturn

import numpy as np
from tqdm import tqdm  # type: ignore[import-untyped]

from .. import __version__, _engine
from .._arrays import FloatArray
from ..batch import batch_profiles
from ..chains import chains
from ..consensus import consensus_motif
from ..io import (
    InputError,
    Series,
    check_output_path,
    describe,
    read_batch,
    read_series,
    write_array,
    write_profile,
)
from ..pan import pan_profile
from ..plotting import require_matplotlib, save_plot, save_snippets_plot
from ..profile import matrix_profile
from ..search import match
from ..snippets import snippets
from .example import EXAMPLE_SEED, example_series
from .report import Sources, format_matches, format_report, matches_json, report_json
from .run import Analysis, analyse, has_neighbours
from .toolbox_report import (
    chains_json,
    consensus_json,
    format_chains,
    format_consensus,
    format_snippets,
    snippets_json,
)

if TYPE_CHECKING:
    from distributed import Client

# A batch is computed in chunks of rows, each of about this many seconds, so
# that the progress bar moves and Ctrl-C is answered soon; a chunk holds a
# whole number of series per core, which keeps the cores evenly busy.
BATCH_CHUNK_SECONDS = 0.25
INTERRUPTED_STATUS = 130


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


def _count_or_all(text: str) -> int | None:
    """--top of match and chains: a number, or all. 0 is refused: in the
    library k=0 asks for nothing at all, which no command line wants."""
    if text == "all":
        return None
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"--top must be a whole number or all, not {text!r}"
        ) from None
    if value < 1:
        raise argparse.ArgumentTypeError(
            f"--top must be at least 1, or all for every one (got {value})"
        )
    return value


def _fraction(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"--approximate must be a number, not {text!r}") from None
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"--approximate must lie between 0 and 1 (got {text})")
    return value


def _regime_count(text: str) -> int:
    return _whole_number(text, 1, "--regimes")


def _worker_count(text: str) -> int:
    return _whole_number(text, 1, "--workers")


def _start(text: str) -> int:
    return _whole_number(text, 0, "--query-window")


def _distance(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"--max-distance must be a number, not {text!r}") from None
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"--max-distance must be at least 0 (got {text})")
    return value


def _check_window(m: int, length: int, where: str) -> None:
    if m > length:
        raise InputError(f"window size m = {m} is larger than {where} ({length} values)")


def _check_normalized_window(m: int, raw: bool) -> None:
    """z-normalized windows of 1 or 2 values have no shape: each is flat or a
    step up or down, at distance 0 or 2*sqrt(2) from any other."""
    if not raw and m <= 2:
        raise InputError(
            f"window size m = {m} is too short for z-normalized distances (every "
            "window is flat or a single step); use m >= 3, or --raw"
        )


def _label(source: str, column: str | None) -> str:
    return describe(source) if column is None else f"{describe(source)}, column {column}"


# Options shared by several commands.


def _add_series(parser: argparse.ArgumentParser, batch: bool = False) -> None:
    if batch:
        parser.add_argument("series", metavar="SERIES.npy", help="2-D array, one series per row")
    else:
        parser.add_argument(
            "series",
            metavar="SERIES",
            help=".csv/.tsv/.txt (also .gz, .bz2, .xz, .zip), .parquet, .npy or "
            ".npz file, or - for standard input",
        )
        parser.add_argument(
            "--column",
            metavar="C",
            help="column of SERIES to read, by header name or by index from 0",
        )
        parser.add_argument(
            "--time-column",
            metavar="C",
            help="column of SERIES holding times, shown next to window positions",
        )


def _add_raw(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--raw", action="store_true", help="raw Euclidean distances instead of z-normalized ones"
    )


def _add_json(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--json",
        action="store_true",
        help="write a machine-readable report (JSON) to standard output",
    )


def _add_plot(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--plot", metavar="FILE.png", help="draw series and profile to a PNG")


def _add_cluster(parser: argparse.ArgumentParser) -> None:
    place = parser.add_mutually_exclusive_group()
    place.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="run on the Dask cluster whose scheduler is at ADDRESS "
        "(e.g. tcp://host:8786); needs korvane[distributed]",
    )
    place.add_argument(
        "--workers",
        type=_worker_count,
        metavar="N",
        help="run on a local Dask cluster of N worker processes, started "
        "for the run; needs korvane[distributed]",
    )


class _OutOfMemory(Exception):
    """Memory ran out outside the join; the message says where."""


def _start_client(
    args: argparse.Namespace, stack: contextlib.ExitStack[bool | None]
) -> Client | None:
    """The client of the cluster that --scheduler or --workers names, closed
    with `stack`; None for a run on this machine alone."""
    if args.scheduler is None and args.workers is None:
        return None
    try:
        from ..cluster.client import open_client
    except ImportError as err:
        raise InputError(str(err)) from None
    where = (
        f"the scheduler at {args.scheduler}" if args.scheduler is not None else "a local cluster"
    )
    try:
        return stack.enter_context(open_client(args.scheduler, args.workers))
    except ValueError as err:
        # Dask's word for an address that is not one.
        raise InputError(f"--scheduler {args.scheduler}: {err}") from None
    except OSError as err:
        raise InputError(f"cannot reach {where}: {err.strerror or err}") from None
    except MemoryError:
        # Not the join's: the message the main handler gives it would mislead.
        raise _OutOfMemory(f"not enough memory to start a client of {where}") from None


def _check_plot(args: argparse.Namespace) -> None:
    if args.plot is not None:
        check_output_path(args.plot, (".png",), "--plot")
        try:
            require_matplotlib("--plot")
        except ImportError as err:
            raise InputError(str(err)) from None


def _progress_shown() -> bool:
    return sys.stderr.isatty()


def _run_analysis(
    series: Series,
    m: int,
    *,
    raw: bool,
    top: int,
    other: Series | None,
    n_regimes: int | None,
    where: str,
    approximate: float | None = None,
    client: Client | None = None,
) -> Analysis:
    """The profile and its findings; refuses a series with no window that has
    a usable nearest neighbour."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run = analyse(
            series.values,
            m,
            normalize=not raw,
            top=top,
            other=None if other is None else other.values,
            n_regimes=n_regimes,
            progress=_progress_shown(),
            approximate=approximate,
            client=client,
        )
    if not has_neighbours(run.profile):
        flat = ", is flat" if not raw else ""
        raise InputError(
            f"no window of {where} has a usable nearest neighbour: each holds a "
            f"missing value{flat} or has no usable candidate"
        )
    for warning in caught:
        print(f"korvane: warning: {warning.message}", file=sys.stderr)
    return run


# korvane profile


def _add_profile(commands: argparse._SubParsersAction[_Parser]) -> None:
    profile = commands.add_parser(
        "profile",
        help="profile one series and report its motifs, discords and regimes",
        description="Compute the matrix profile of one series (a self-join, or an AB-join "
        "against another series) and report its top motifs with their "
        "occurrences, its top discords and, on request, its regime changes.",
    )
    _add_series(profile)
    profile.add_argument("-m", type=_window_size, required=True, metavar="M", help="window size")
    _add_raw(profile)
    profile.add_argument(
        "--against",
        metavar="OTHER",
        help="AB-join: compare each window of SERIES with the windows of OTHER",
    )
    profile.add_argument(
        "--against-column",
        metavar="C",
        help="column of OTHER to read, by header name or by index from 0",
    )
    profile.add_argument(
        "--top",
        type=_count,
        default=3,
        metavar="K",
        help="number of motifs and of discords to report (default 3)",
    )
    profile.add_argument(
        "--approximate",
        type=_fraction,
        metavar="FRACTION",
        help="an approximate profile from this share of the pairs (0 to 1): "
        "every distance an upper bound, the report labelled so",
    )
    profile.add_argument(
        "--regimes",
        type=_regime_count,
        metavar="N",
        help="split the series into N regimes and report the N - 1 changes (self-join only)",
    )
    profile.add_argument(
        "--out",
        metavar="FILE",
        help="write the profile to FILE: .npy (distances), .npz (distances "
        "and indices) or .csv (window, distance, neighbour)",
    )
    _add_plot(profile)
    _add_json(profile)
    _add_cluster(profile)
    profile.add_argument(
        "--columns",
        metavar="A,B,C",
        help="a multi-dimensional profile of these columns of SERIES (names "
        "or indices, or 'all'): motifs and discords with their channels",
    )
    profile.set_defaults(run=_profile)


def _profile(args: argparse.Namespace) -> int:
    if args.out is not None:
        check_output_path(args.out, (".npy", ".npz", ".csv"))
    _check_plot(args)
    if args.regimes is not None and args.against is not None:
        raise InputError("--regimes needs a self-join; leave out --against")
    if args.approximate is not None and (args.scheduler is not None or args.workers is not None):
        raise InputError("--approximate runs on this machine; leave out --scheduler and --workers")
    _check_normalized_window(args.m, args.raw)
    if args.columns is not None:
        return _multi_profile(args)
    series = read_series(args.series, args.column, args.time_column)
    label = _label(args.series, args.column)
    other = None if args.against is None else read_series(args.against, args.against_column)
    other_label = None if args.against is None else _label(args.against, args.against_column)
    _check_window(args.m, len(series.values), label)
    if other is not None and other_label is not None:
        _check_window(args.m, len(other.values), other_label)

    with contextlib.ExitStack() as stack:
        run = _run_analysis(
            series,
            args.m,
            raw=args.raw,
            top=args.top,
            other=other,
            n_regimes=args.regimes,
            where=label,
            approximate=args.approximate,
            client=_start_client(args, stack),
        )
    # Files first, report last: a run that fails to write prints no report.
    written = []
    if args.out is not None:
        write_profile(args.out, run.profile.distances, run.profile.indices)
        written.append(f"profile written to {args.out}")
    if args.plot is not None:
        save_plot(
            args.plot,
            series.values,
            run,
            f"{label}, m = {args.m}",
            None if other is None else other.values,
            series.times,
        )
        written.append(f"plot written to {args.plot}")
    sources = Sources(label, other_label, series.times)
    if args.json:
        print(report_json(run, sources))
        return 0
    print(format_report(run, sources))
    if written:
        print("\n" + "\n".join(written))
    return 0


def _multi_profile(args: argparse.Namespace) -> int:
    from .multi import format_multi_report, multi_report_json, run_multi, save_multi_plot

    refused = [
        option
        for option, given in (
            ("--column", args.column),
            ("--against", args.against),
            ("--out", args.out),
            ("--approximate", args.approximate),
            ("--regimes", args.regimes),
            ("--scheduler", args.scheduler),
            ("--workers", args.workers),
        )
        if given is not None
    ]
    if refused:
        raise InputError(f"--columns does not combine with {', '.join(refused)}")
    run = run_multi(
        args.series, args.columns, args.time_column, args.m, args.raw, args.top, _progress_shown()
    )
    label = describe(args.series)
    if args.plot is not None:
        save_multi_plot(args.plot, run, f"{label}, m = {args.m}")
    if args.json:
        print(multi_report_json(run, label))
        return 0
    print(format_multi_report(run, label))
    if args.plot is not None:
        print(f"\nplot written to {args.plot}")
    return 0


# korvane match


def _add_match(commands: argparse._SubParsersAction[_Parser]) -> None:
    search = commands.add_parser(
        "match",
        help="find every occurrence of a query shape in a series",
        description="Find the windows of SERIES closest to a query: the series in the file "
        "QUERY, or the window of SERIES that --query-window START and -m M give. "
        "Matches do not overlap and are listed closest first.",
    )
    search.add_argument(
        "query",
        metavar="QUERY",
        nargs="?",
        help="file holding the query (any form SERIES may take)",
    )
    _add_series(search)
    search.add_argument(
        "--query-column",
        metavar="C",
        help="column of QUERY to read, by header name or by index from 0",
    )
    search.add_argument(
        "--query-window",
        type=_start,
        metavar="START",
        help="take the query from SERIES: the window starting here (needs -m)",
    )
    search.add_argument(
        "-m", type=_window_size, metavar="M", help="length of the query taken with --query-window"
    )
    _add_raw(search)
    search.add_argument(
        "--max-distance",
        type=_distance,
        metavar="D",
        help="largest distance to report (default: set from the distances other than the "
        "closest window's, a quarter of the way from the smallest to the largest or two "
        "standard deviations below their mean, whichever is smaller)",
    )
    search.add_argument(
        "--top",
        type=_count_or_all,
        default=10,
        metavar="K",
        help="most matches to report (default 10; all for every match)",
    )
    _add_json(search)
    search.set_defaults(run=_match)


def _match(args: argparse.Namespace) -> int:
    if (args.query is None) == (args.query_window is None):
        raise InputError(
            "give the query either as a file QUERY or as --query-window START with -m M"
        )
    if args.query_window is not None and args.m is None:
        raise InputError("--query-window needs -m M, the length of the query")
    if args.query is not None and args.m is not None:
        raise InputError("-m goes with --query-window; a query file gives its own length")
    series = read_series(args.series, args.column, args.time_column)
    label = _label(args.series, args.column)
    if args.query is not None:
        query = read_series(args.query, args.query_column).values
        query_label = _label(args.query, args.query_column)
    else:
        start, m = args.query_window, args.m
        if start + m > len(series.values):
            raise InputError(
                f"--query-window {start} with m = {m} runs past the end of "
                f"{label} ({len(series.values)} values)"
            )
        query = series.values[start : start + m]
        query_label = f"window {start} of {label}"
    _check_normalized_window(len(query), args.raw)
    _check_window(len(query), len(series.values), label)
    try:
        found = match(
            query,
            series.values,
            max_distance=args.max_distance,
            k=args.top,
            normalize=not args.raw,
        )
    except ValueError as err:
        raise InputError(f"{query_label}: {err}") from None
    report = matches_json if args.json else format_matches
    print(report(found, query_label, label, len(query), not args.raw, series.times))
    return 0


# korvane batch


def _add_batch(commands: argparse._SubParsersAction[_Parser]) -> None:
    batch = commands.add_parser(
        "batch",
        help="profiles of many equal-length series (rows of a 2-D .npy)",
        description="Compute the self-join profile of every row of a 2-D .npy array.",
    )
    _add_series(batch, batch=True)
    batch.add_argument("-m", type=_window_size, required=True, metavar="M", help="window size")
    _add_raw(batch)
    batch.add_argument(
        "--out", required=True, metavar="FILE.npy", help="where to write the 2-D array of profiles"
    )
    batch.add_argument("--quiet", action="store_true", help="no progress bar and no summary line")
    _add_cluster(batch)
    batch.set_defaults(run=_batch)


def _batch_profiles(
    batch: FloatArray, m: int, normalize: bool, advance: Callable[[int], object]
) -> FloatArray:
    """Profiles of the rows, chunk by chunk; each chunk's size is set from the
    time the previous one took."""
    rows, length = batch.shape
    cores = len(os.sched_getaffinity(0))
    profiles = np.empty((rows, length - m + 1))
    first, chunk = 0, cores
    while first < rows:
        last = min(first + chunk, rows)
        start = time.perf_counter()
        profiles[first:last] = _engine.selfjoin_batch(batch[first:last], m, normalize)
        took = time.perf_counter() - start
        advance(last - first)
        first = last
        wanted = chunk * BATCH_CHUNK_SECONDS / max(took, 1e-3)
        chunk = max(cores, int(min(wanted, 4 * chunk)) // cores * cores)
    return profiles


def _batch(args: argparse.Namespace) -> int:
    check_output_path(args.out, (".npy",))
    batch = read_batch(args.series)
    rows, length = batch.shape
    _check_window(args.m, length, f"the rows of {args.series}")

    progress = not args.quiet and _progress_shown()
    with contextlib.ExitStack() as stack:
        client = _start_client(args, stack)
        start = time.perf_counter()
        if client is not None:
            profiles = batch_profiles(batch, args.m, not args.raw, client=client, progress=progress)
        else:
            with tqdm(total=rows, unit="series", file=sys.stderr, disable=not progress) as bar:
                profiles = _batch_profiles(batch, args.m, not args.raw, bar.update)
        seconds = time.perf_counter() - start

    write_array(args.out, profiles)
    if not args.quiet:
        mode = "raw Euclidean" if args.raw else "z-normalized"
        print(
            f"{rows} series of {length} values, m = {args.m}, {mode}: {seconds:.3f} s; "
            f"profiles ({rows} x {length - args.m + 1}) written to {args.out}"
        )
    return 0


# korvane pan


def _window_lengths(text: str) -> range:
    """START:STOP:STEP, STOP included, as a range of window lengths."""
    parts = text.split(":")
    if len(parts) != 3:
        raise argparse.ArgumentTypeError(f"--windows must be START:STOP:STEP, not {text!r}")
    start, stop, step = (
        _whole_number(part, 1, f"--windows {name}")
        for part, name in zip(parts, ("START", "STOP", "STEP"))
    )
    if stop < start:
        raise argparse.ArgumentTypeError(f"--windows STOP must be at least START (got {text})")
    return range(start, stop + 1, step)


def _add_pan(commands: argparse._SubParsersAction[_Parser]) -> None:
    pan = commands.add_parser(
        "pan",
        help="profile one series at many window lengths and report the best lengths",
        description="Compute the matrix profile of one series at every window length of a "
        "range and report the lengths whose top motif stands out most from the "
        "rest of their profile.",
    )
    _add_series(pan)
    pan.add_argument(
        "--windows",
        type=_window_lengths,
        required=True,
        metavar="START:STOP:STEP",
        help="the window lengths START, START + STEP, ... up to STOP",
    )
    _add_raw(pan)
    pan.add_argument(
        "--top",
        type=_whole_number_top,
        default=3,
        metavar="K",
        help="number of window lengths to report (default 3)",
    )
    pan.add_argument(
        "--plot",
        metavar="FILE.png",
        help="draw the normalized pan profile above the series to a PNG",
    )
    _add_cluster(pan)
    pan.set_defaults(run=_pan)


def _whole_number_top(text: str) -> int:
    return _whole_number(text, 1, "--top")


def _pan(args: argparse.Namespace) -> int:
    _check_plot(args)
    if args.plot is not None and args.raw:
        raise InputError(
            "--plot draws z-normalized distances, which compare across window "
            "lengths; leave out --raw"
        )
    series = read_series(args.series, args.column, args.time_column)
    label = _label(args.series, args.column)
    windows = args.windows
    _check_window(windows[-1], len(series.values), label)
    if not args.raw:
        _check_normalized_window(windows[0], args.raw)

    interrupted = False
    with contextlib.ExitStack() as stack, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pan = pan_profile(
            series.values,
            windows,
            normalize=not args.raw,
            progress=_progress_shown(),
            client=_start_client(args, stack),
        )
    for warning in caught:
        interrupted = interrupted or str(warning.message).startswith("interrupted")
        print(f"korvane: warning: {warning.message}", file=sys.stderr)
    if args.plot is not None:
        from ..pan_plot import save_pan_plot

        save_pan_plot(args.plot, series.values, pan, f"{label}, pan profile")
    mode = "raw Euclidean" if args.raw else "z-normalized"
    print(
        f"{label}: {len(series.values)} values, {int(pan.computed.sum())} of "
        f"{len(windows)} window lengths from {windows[0]} to {windows[-1]} computed, {mode}"
    )
    best = pan.best_windows(args.top)
    print("best window lengths: " + (", ".join(str(m) for m in best) if best else "none"))
    if args.plot is not None:
        print(f"plot written to {args.plot}")
    return INTERRUPTED_STATUS if interrupted else 0


# korvane demo


def _add_demo(commands: argparse._SubParsersAction[_Parser]) -> None:
    demo = commands.add_parser(
        "demo",
        help="find the planted motif and anomaly in the embedded example series",
        description="Profile the embedded example series and check that the top motif and "
        "the top discord are the planted ones.",
    )
    _add_plot(demo)
    demo.set_defaults(run=_demo)


def _demo(args: argparse.Namespace) -> int:
    _check_plot(args)
    example = example_series()
    m = example.window
    run = analyse(example.values, m, progress=_progress_shown())
    label = f"embedded example (seed {EXAMPLE_SEED})"
    if args.plot is not None:
        save_plot(args.plot, example.values, run, f"{label}, m = {m}")

    (a, b), (c, d) = example.motif, example.anomaly
    motif = run.motifs[0] if run.motifs else None
    discord = run.discords[0] if run.discords else None
    zone = run.profile.exclusion_zone
    if motif is not None and example.matches_motif(motif.windows[0], motif.windows[1], zone):
        motif_verdict = f"found, top motif = windows {motif.windows[0]} and {motif.windows[1]}"
    else:
        motif_verdict = "NOT found by the top motif"
    if discord is not None and example.overlaps_anomaly(discord.window):
        discord_verdict = (
            f"found, top discord = window {discord.window} "
            f"(values {discord.window} to {discord.window + m - 1})"
        )
    else:
        discord_verdict = "NOT found by the top discord"

    print(format_report(run, Sources(label)))
    print()
    print(f"planted motif    windows {a} and {b}: {motif_verdict}")
    print(f"planted anomaly  values {c} to {d - 1}: {discord_verdict}")
    if args.plot is not None:
        print(f"plot written to {args.plot}")
    return 0 if "NOT" not in motif_verdict + discord_verdict else 1


# korvane chains, snippets and consensus


def _add_chains(commands: argparse._SubParsersAction[_Parser]) -> None:
    chain = commands.add_parser(
        "chains",
        help="time-series chains: runs of windows that drift from one to the next",
        description="Find the time-series chains of SERIES: window j follows window i when "
        "i's nearest neighbour to the right is j and j's nearest neighbour to the "
        "left is i. Lists the longest chains; the first is the unanchored chain.",
    )
    _add_series(chain)
    chain.add_argument("-m", type=_window_size, required=True, metavar="M", help="window size")
    _add_raw(chain)
    chain.add_argument(
        "--top",
        type=_count_or_all,
        default=5,
        metavar="K",
        help="most chains to list, longest first (default 5; all for every "
        "chain of two windows or more)",
    )
    _add_json(chain)
    chain.set_defaults(run=_chains)


def _chains(args: argparse.Namespace) -> int:
    _check_normalized_window(args.m, args.raw)
    series = read_series(args.series, args.column, args.time_column)
    label = _label(args.series, args.column)
    _check_window(args.m, len(series.values), label)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mp = matrix_profile(
            series.values, args.m, normalize=not args.raw, progress=_progress_shown()
        )
    for warning in caught:
        print(f"korvane: warning: {warning.message}", file=sys.stderr)
    linked = [c for c in chains(mp) if len(c) > 1]
    shown = linked if args.top is None else linked[: args.top]
    report = chains_json if args.json else format_chains
    print(report(shown, len(linked), label, len(series.values), args.m, not args.raw, series.times))
    return 0


def _share(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"--percentage must be a number, not {text!r}") from None
    if not 0 < value <= 1:
        raise argparse.ArgumentTypeError(
            f"--percentage must lie above 0 and at most 1 (got {text})"
        )
    return value


def _add_snippets(commands: argparse._SubParsersAction[_Parser]) -> None:
    summary = commands.add_parser(
        "snippets",
        help="the k windows that summarize a series best",
        description="Find the K snippets of SERIES: the windows of M values, taken from "
        "consecutive segments, whose MPdist profiles together come closest to "
        "every window; report the share of the series each one represents.",
    )
    _add_series(summary)
    summary.add_argument("-m", type=_window_size, required=True, metavar="M", help="snippet length")
    summary.add_argument(
        "-k", type=_snippet_count, required=True, metavar="K", help="number of snippets"
    )
    summary.add_argument(
        "--percentage",
        type=_share,
        default=1.0,
        metavar="P",
        help="sub-window length of the MPdist as a share of M (default 1)",
    )
    _add_raw(summary)
    _add_plot(summary)
    _add_json(summary)
    summary.set_defaults(run=_snippets)


def _snippet_count(text: str) -> int:
    return _whole_number(text, 1, "-k")


def _snippets(args: argparse.Namespace) -> int:
    _check_plot(args)
    _check_normalized_window(args.m, args.raw)
    series = read_series(args.series, args.column, args.time_column)
    label = _label(args.series, args.column)
    _check_window(args.m, len(series.values), label)
    try:
        found = snippets(
            series.values, args.m, args.k, percentage=args.percentage, normalize=not args.raw
        )
    except ValueError as err:
        raise InputError(f"{label}: {err}") from None
    if args.plot is not None:
        save_snippets_plot(
            args.plot,
            series.values,
            found,
            args.m,
            f"{label}, m = {args.m}, {args.k} snippets",
            series.times,
        )
    report = snippets_json if args.json else format_snippets
    print(
        report(
            found, label, len(series.values), args.m, args.percentage, not args.raw, series.times
        )
    )
    if args.plot is not None and not args.json:
        print(f"\nplot written to {args.plot}")
    return 0


def _add_consensus(commands: argparse._SubParsersAction[_Parser]) -> None:
    shared = commands.add_parser(
        "consensus",
        help="the shape that every one of several series holds",
        description="Find the consensus motif of the series in FILE...: the window of one "
        "series whose largest distance to the nearest window of every other "
        "series (its radius) is smallest.",
    )
    shared.add_argument(
        "files",
        nargs="+",
        metavar="FILE",
        help="two or more files, one series each (any form SERIES may take)",
    )
    shared.add_argument(
        "--column",
        metavar="C",
        help="column to read from every file, by header name or index from 0",
    )
    shared.add_argument("-m", type=_window_size, required=True, metavar="M", help="window size")
    _add_raw(shared)
    _add_json(shared)
    shared.set_defaults(run=_consensus)


def _consensus(args: argparse.Namespace) -> int:
    if len(args.files) < 2:
        raise InputError("consensus needs at least two series (FILE FILE ...)")
    _check_normalized_window(args.m, args.raw)
    members = [read_series(f, args.column).values for f in args.files]
    labels = [_label(f, args.column) for f in args.files]
    for values, label in zip(members, labels):
        _check_window(args.m, len(values), label)
    found = consensus_motif(members, args.m, normalize=not args.raw)
    report = consensus_json if args.json else format_consensus
    print(report(found, labels, [len(v) for v in members], args.m, not args.raw))
    return 0


def _parser() -> _Parser:
    parser = _Parser(
        prog="korvane",
        description="Matrix profiles of time series: motifs, discords, query "
        "search and regime changes.",
        epilog="Exit status: 0 done; 1 not enough memory for the series and "
        "window, or the demo missed a planted finding; 2 bad input or a "
        "bad command line (one line on stderr, no output file written); "
        f"{INTERRUPTED_STATUS} interrupted by Ctrl-C (no output file "
        "written).",
    )
    parser.add_argument("--version", action="version", version=f"korvane {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    _add_profile(commands)
    _add_match(commands)
    _add_batch(commands)
    _add_pan(commands)
    _add_demo(commands)
    _add_chains(commands)
    _add_snippets(commands)
    _add_consensus(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help(sys.stderr)
        return 2
    try:
        status: int = args.run(args)
        sys.stdout.flush()
    except InputError as err:
        print(f"korvane: error: {err}", file=sys.stderr)
        return 2
    except _OutOfMemory as err:
        print(f"korvane: error: {err}", file=sys.stderr)
        return 1
    except MemoryError:
        print("korvane: error: not enough memory for this series and window", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # On a terminal, start from the left edge: a progress bar interrupted
        # while it drew may have left its line unfinished.
        print(("\r" if sys.stderr.isatty() else "") + "korvane: interrupted", file=sys.stderr)
        return INTERRUPTED_STATUS
    except BrokenPipeError:
        # The reader of stdout went away (as with `| head`); stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return status
