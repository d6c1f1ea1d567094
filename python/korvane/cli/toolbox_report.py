"""The reports of the chains, snippets and consensus commands: text for
people, JSON for scripts."""

from __future__ import annotations

import json
from typing import Any

from .._arrays import AnyArray, IndexArray
from ..consensus import ConsensusMotif
from ..snippets import Snippet
from .report import format_time, shown_distance


def _mode(normalize: bool) -> str:
    return "z-normalized" if normalize else "raw Euclidean"


def _times(times: AnyArray | None, windows: list[int]) -> dict[str, list[str]]:
    return {} if times is None else {"times": [format_time(times, w) for w in windows]}


def format_chains(
    found: list[IndexArray],
    total: int,
    series: str,
    length: int,
    m: int,
    normalize: bool,
    times: AnyArray | None,
) -> str:
    """found: the chains to show, longest first; total: how many chains of
    two windows or more there are."""
    lines = [
        f"series      {series}: {length} values",
        f"window      m = {m}, {length - m + 1} windows",
        f"mode        {_mode(normalize)} distance",
        f"chains      {total} of two windows or more",
        "",
        "Longest chains (the first is the unanchored chain): window starts"
        + ("" if found else ": none"),
    ]
    for k, chain in enumerate(found, 1):
        lines.append(f"  {k:>3}  length {len(chain):>4}:  " + " ".join(map(str, chain.tolist())))
        if times is not None:
            lines.append(f"{'':>20}" + ", ".join(format_time(times, w) for w in chain.tolist()))
    return "\n".join(lines)


def chains_json(
    found: list[IndexArray],
    total: int,
    series: str,
    length: int,
    m: int,
    normalize: bool,
    times: AnyArray | None,
) -> str:
    return json.dumps(
        {
            "series": {"source": series, "length": length},
            "m": m,
            "normalize": normalize,
            "chains_of_two_or_more": total,
            "chains": [{"windows": c.tolist(), **_times(times, c.tolist())} for c in found],
        },
        indent=2,
    )


def format_snippets(
    found: list[Snippet],
    series: str,
    length: int,
    m: int,
    percentage: float,
    normalize: bool,
    times: AnyArray | None,
) -> str:
    lines = [
        f"series      {series}: {length} values",
        f"window      m = {m}; MPdist from sub-windows of {percentage:.0%} of m",
        f"mode        {_mode(normalize)} distance",
        "",
        "Snippets (in the order chosen): the share of the series each represents",
    ]
    time_heading = "  time" if times is not None else ""
    lines.append(f"  {'#':>3}  {'window':>8}  {'fraction':>8}  {'regions':>7}{time_heading}")
    for k, x in enumerate(found, 1):
        lines.append(
            f"  {k:>3}  {x.window:>8}  {x.fraction:>8.1%}  {len(x.regimes):>7}"
            f"  {format_time(times, x.window)}".rstrip()
        )
    return "\n".join(lines)


def snippets_json(
    found: list[Snippet],
    series: str,
    length: int,
    m: int,
    percentage: float,
    normalize: bool,
    times: AnyArray | None,
) -> str:
    def one(x: Snippet) -> dict[str, Any]:
        entry: dict[str, Any] = {
            "window": x.window,
            "fraction": x.fraction,
            "regions": x.regimes.tolist(),
        }
        if times is not None:
            entry["time"] = format_time(times, x.window)
        return entry

    return json.dumps(
        {
            "series": {"source": series, "length": length},
            "m": m,
            "percentage": percentage,
            "normalize": normalize,
            "snippets": [one(x) for x in found],
        },
        indent=2,
    )


def format_consensus(
    found: ConsensusMotif, sources: list[str], lengths: list[int], m: int, normalize: bool
) -> str:
    lines = [
        f"series      {len(sources)}: "
        + ", ".join(f"{s} ({n} values)" for s, n in zip(sources, lengths)),
        f"window      m = {m}",
        f"mode        {_mode(normalize)} distance",
        "",
    ]
    if found.radius == float("inf"):
        lines.append(
            "Consensus motif: none (no window has a usable nearest window in every other series)"
        )
    else:
        lines.append(
            f"Consensus motif: window {found.window} of {sources[found.series_index]}, "
            f"radius {shown_distance(found.radius):.4f} (its largest distance to "
            "the nearest window of another series)"
        )
    return "\n".join(lines)


def consensus_json(
    found: ConsensusMotif, sources: list[str], lengths: list[int], m: int, normalize: bool
) -> str:
    usable = found.radius != float("inf")
    return json.dumps(
        {
            "series": [{"source": s, "length": n} for s, n in zip(sources, lengths)],
            "m": m,
            "normalize": normalize,
            "consensus": (
                {
                    "series_index": found.series_index,
                    "source": sources[found.series_index],
                    "window": found.window,
                    "radius": shown_distance(found.radius),
                }
                if usable
                else None
            ),
        },
        indent=2,
    )
