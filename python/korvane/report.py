"""The text report of a profile run."""

from __future__ import annotations

from .analysis import Analysis


def _distance(d: float) -> str:
    return f"{d:.4f}"


def format_report(run: Analysis, source: str, against: str | None = None) -> str:
    mode = "z-normalized" if run.normalize else "raw Euclidean"
    lines = [f"series      {source}: {run.length} values"]
    if against is not None:
        lines.append(f"against     {against}: {run.other_length} values")
    lines += [
        f"window      m = {run.m}, {len(run.profile)} windows",
        f"mode        {'self-join' if run.self_join else 'AB-join'}, {mode} distance"
        + (f", exclusion zone {run.zone}" if run.self_join else ""),
        f"time        {run.seconds:.3f} s",
    ]
    if run.fraction_done is not None:
        lines.append(f"approximate {run.fraction_done:.1%} of the pairs compared; every distance "
                     "is an upper bound")
    if run.nonfinite_values:
        lines.append(f"missing     {run.nonfinite_values} non-finite values; "
                     f"{run.nonfinite_windows} windows hold one and get +inf")
    if run.other_nonfinite_values:
        lines.append(f"missing     {run.other_nonfinite_values} non-finite values in the other "
                     "series; their windows are nobody's nearest neighbour")
    if run.flat_windows:
        lines.append(f"flat        {run.flat_windows} constant windows get +inf")

    lines += ["", f"Top motifs (lowest distance){'' if run.motifs else ': none'}"]
    if run.motifs:
        lines.append(f"  {'#':>2}  {'window':>8}  {'nearest':>8}  {'distance':>10}")
        for k, motif in enumerate(run.motifs, 1):
            nearest = "-" if motif.partner is None else str(motif.partner)
            note = "  pair" if motif.pair else ""
            lines.append(f"  {k:>2}  {motif.window:>8}  {nearest:>8}  "
                         f"{_distance(motif.distance):>10}{note}")
    lines += ["", f"Top discords (highest finite distance){'' if run.discords else ': none'}"]
    if run.discords:
        lines.append(f"  {'#':>2}  {'window':>8}  {'distance':>10}")
        for k, discord in enumerate(run.discords, 1):
            lines.append(f"  {k:>2}  {discord.window:>8}  {_distance(discord.distance):>10}")
    return "\n".join(lines)
