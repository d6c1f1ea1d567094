"""Helpers for running the korvane command in a subprocess and reading its
report."""

from __future__ import annotations

import subprocess
import sys


def korvane(
    *args: str, stdin: str | None = None, env: dict[str, str] | None = None
) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "korvane", *args],
        capture_output=True,
        text=True,
        input=stdin,
        timeout=120,
        env=env,
    )


def table(report: str, title: str) -> list[list[str]]:
    """Rows of the report's table whose heading starts with title, split into
    cells, without the column heading."""
    lines = report.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith(title))
    rows = []
    for line in lines[start + 2 :]:
        if not line.strip():
            break
        rows.append(line.split())
    return rows
