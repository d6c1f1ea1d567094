"""Helpers for running the korvane command in a subprocess and reading its
report."""

from __future__ import annotations

import subprocess
import sys

import pytest

import _korvane

def needs(*names: str) -> pytest.MarkDecorator:
    """Skips a test while _korvane lacks one of the named functions."""
    missing = [name for name in names if not hasattr(_korvane, name)]
    return pytest.mark.skipif(bool(missing), reason=f"_korvane has no {', '.join(missing)} yet")


needs_joins = needs("selfjoin", "abjoin", "selfjoin_batch")


def korvane(*args: str, stdin: str | None = None, env: dict[str, str] | None = None,
            timeout: float = 120) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "korvane", *args], capture_output=True,
                          text=True, input=stdin, env=env, timeout=timeout)


def table(report: str, title: str) -> list[list[str]]:
    """Rows of the report's table whose heading starts with title, split into
    cells, without the column heading."""
    lines = report.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith(title))
    rows = []
    for line in lines[start + 2:]:
        if not line.strip():
            break
        rows.append(line.split())
    return rows
