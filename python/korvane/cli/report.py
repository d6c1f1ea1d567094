"""The report of a profile run and of a query search: text for people,
JSON for scripts."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._arrays import AnyArray
from ..search import Match
from .run import Analysis

# Two exact copies are at distance 0, but the joins' rounding leaves up to
# about 1e-7 (more for long windows of large values); reports show distances
# below this as 0, so that an exact copy reads as one.
EXACT_COPY_DISTANCE = 1e-6


def shown_distance(d: float) -> float:
    """A distance as reports show it: exact copies at 0."""
    return 0.0 if abs(d) < EXACT_COPY_DISTANCE else d


@dataclass(frozen=True)
class Sources:
    """Where the series came from, for the report."""

    series: str
    other: str | None = None
    times: AnyArray | None = None  # one per value of the series, or None


def format_time(times: AnyArray | None, position: int) -> str:
    """The time of a window's first value ("" without a time column)."""
    if times is None:
        return ""
    value = times[position]
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            return "NaT"
        # The unit the times were read at: seconds, or finer when the data
        # has fractions of a second.
        unit = np.datetime_data(value.dtype)[0]
        shown = unit if unit in ("ms", "us", "ns") else "s"
        text = np.datetime_as_string(value, unit=shown)  # type: ignore[call-overload]
        return str(text).replace("T", " ")
    return f"{value:.15g}" if isinstance(value, (float, np.floating)) else str(value)


def _distance(d: float) -> str:
    return f"{shown_distance(d):.4f}"


def _header_lines(run: Analysis, sources: Sources) -> list[str]:
    mp = run.profile
    mode = "z-normalized" if run.normalize else "raw Euclidean"
    lines = [f"series      {sources.series}: {run.length} values"]
    if sources.other is not None:
        lines.append(f"against     {sources.other}: {run.other_length} values")
    lines += [
        f"window      m = {run.m}, {len(mp)} windows",
        f"mode        {'self-join' if run.self_join else 'AB-join'}, {mode} distance"
        + (f", exclusion zone {mp.exclusion_zone}" if run.self_join else ""),
        f"time        {run.seconds:.3f} s",
    ]
    if run.fraction_done is not None:
        lines.append(
            f"approximate {run.fraction_done:.1%} of the pairs compared; every distance "
            "is an upper bound"
        )
    if run.nonfinite_values:
        lines.append(f"missing     {run.nonfinite_values} non-finite values in the series")
    if run.other_nonfinite_values:
        lines.append(
            f"missing     {run.other_nonfinite_values} non-finite values in the other "
            "series; their windows are nobody's nearest neighbour"
        )
    if run.unmatched_windows:
        flat = ", are flat" if run.normalize else ""
        lines.append(
            f"unmatched   {run.unmatched_windows} windows get +inf: they hold a "
            f"missing value{flat} or have no usable candidate"
        )
    return lines


def format_report(run: Analysis, sources: Sources) -> str:
    mp, times = run.profile, sources.times
    time_heading = "  time" if times is not None else ""
    lines = _header_lines(run, sources)

    if run.self_join:
        lines += [
            "",
            "Top motifs (lowest distance): the pair, then further occurrences; "
            "distances to the motif's first window" + ("" if run.motifs else ": none"),
        ]
        if run.motifs:
            lines.append(f"  {'motif':>5}  {'window':>8}  {'distance':>10}{time_heading}")
            for k, motif in enumerate(run.motifs, 1):
                for w, d in zip(motif.windows, motif.distances):
                    lines.append(
                        f"  {k:>5}  {w:>8}  {_distance(d):>10}  {format_time(times, w)}".rstrip()
                    )
    else:
        lines += [
            "",
            "Closest windows (lowest distance to the other series)"
            + ("" if run.closest else ": none"),
        ]
        if run.closest:
            lines.append(
                f"  {'#':>5}  {'window':>8}  {'nearest':>8}  {'distance':>10}{time_heading}"
            )
            for k, w in enumerate(run.closest, 1):
                lines.append(
                    f"  {k:>5}  {w:>8}  {int(mp.indices[w]):>8}  "
                    f"{_distance(float(mp.distances[w])):>10}"
                    f"  {format_time(times, w)}".rstrip()
                )

    lines += ["", "Top discords (highest finite distance)" + ("" if run.discords else ": none")]
    if run.discords:
        lines.append(f"  {'#':>5}  {'window':>8}  {'nearest':>8}  {'distance':>10}{time_heading}")
        for k, discord in enumerate(run.discords, 1):
            lines.append(
                f"  {k:>5}  {discord.window:>8}  {discord.neighbour:>8}  "
                f"{_distance(discord.distance):>10}"
                f"  {format_time(times, discord.window)}".rstrip()
            )

    if run.regime_changes is not None and run.arc_curve is not None:
        changes = run.regime_changes.tolist()
        lines += ["", "Regime changes (lowest corrected arc curve)" + ("" if changes else ": none")]
        if changes:
            lines.append(f"  {'#':>5}  {'window':>8}  {'curve':>10}{time_heading}")
            for k, p in enumerate(changes, 1):
                lines.append(
                    f"  {k:>5}  {p:>8}  {run.arc_curve[p]:>10.4f}  {format_time(times, p)}".rstrip()
                )
    return "\n".join(lines)


def _number(d: float) -> float | None:
    """A distance for JSON, which has no infinity: +inf becomes null."""
    return shown_distance(d) if math.isfinite(d) else None


def _when(times: AnyArray | None, position: int) -> dict[str, str]:
    return {} if times is None else {"time": format_time(times, position)}


def report_json(run: Analysis, sources: Sources) -> str:
    mp, times = run.profile, sources.times
    report: dict[str, Any] = {
        "series": {
            "source": sources.series,
            "length": run.length,
            "nonfinite_values": run.nonfinite_values,
        },
        "m": run.m,
        "normalize": run.normalize,
        "self_join": run.self_join,
        "exclusion_zone": mp.exclusion_zone,
        "seconds": run.seconds,
        "windows": len(mp),
        "unmatched_windows": run.unmatched_windows,
        "discords": [
            {
                "window": x.window,
                "distance": _number(x.distance),
                "neighbour": x.neighbour,
                **_when(times, x.window),
            }
            for x in run.discords
        ],
    }
    if sources.other is not None:
        report["other"] = {
            "source": sources.other,
            "length": run.other_length,
            "nonfinite_values": run.other_nonfinite_values,
        }
    if run.self_join:
        report["motifs"] = [
            {
                "windows": list(x.windows),
                "distances": [_number(d) for d in x.distances],
                **({} if times is None else {"times": [format_time(times, w) for w in x.windows]}),
            }
            for x in run.motifs
        ]
    else:
        report["closest"] = [
            {
                "window": w,
                "neighbour": int(mp.indices[w]),
                "distance": _number(float(mp.distances[w])),
                **_when(times, w),
            }
            for w in run.closest
        ]
    if run.regime_changes is not None:
        report["regime_changes"] = [
            {"window": p, **_when(times, p)} for p in run.regime_changes.tolist()
        ]
    return json.dumps(report, indent=2)


def format_matches(
    matches: list[Match], query: str, series: str, m: int, normalize: bool, times: AnyArray | None
) -> str:
    mode = "z-normalized" if normalize else "raw Euclidean"
    lines = [
        f"query       {query}: m = {m}",
        f"series      {series}",
        f"mode        {mode} distance",
        "",
        f"Matches (lowest distance first){'' if matches else ': none'}",
    ]
    if matches:
        time_heading = "  time" if times is not None else ""
        lines.append(f"  {'#':>5}  {'window':>8}  {'distance':>10}{time_heading}")
        for k, x in enumerate(matches, 1):
            lines.append(
                f"  {k:>5}  {x.window:>8}  {_distance(x.distance):>10}"
                f"  {format_time(times, x.window)}".rstrip()
            )
    return "\n".join(lines)


def matches_json(
    matches: list[Match], query: str, series: str, m: int, normalize: bool, times: AnyArray | None
) -> str:
    return json.dumps(
        {
            "query": query,
            "series": series,
            "m": m,
            "normalize": normalize,
            "matches": [
                {"window": x.window, "distance": _number(x.distance), **_when(times, x.window)}
                for x in matches
            ],
        },
        indent=2,
    )
