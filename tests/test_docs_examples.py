"""Every Python and console block of the README and of the documentation
pages runs, as pasted, in a fresh directory holding the files the examples
name. (The tutorials are notebooks that the documentation build runs.)"""

from __future__ import annotations

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
# Installing is what a test cannot do: `pip install` lines are left out.
NOT_RUN = re.compile(r"^pip install ")


def _blocks(language: str) -> list[object]:
    """Every block fenced as ```language, named page:line; those that start
    a Dask cluster are marked so."""
    found = []
    for page in PAGES:
        text = page.read_text()
        for block in re.finditer(
            rf"^```{language}\n(.*?)^```", text, flags=re.DOTALL | re.MULTILINE
        ):
            where = f"{page.relative_to(ROOT)}:{text.count(chr(10), 0, block.start()) + 1}"
            code = block.group(1)
            cluster = "LocalCluster" in code or "--workers" in code
            found.append(
                pytest.param(
                    where, code, id=where, marks=[pytest.mark.distributed] if cluster else []
                )
            )
    return found


@pytest.fixture
def workdir(tmp_path):
    """A directory with the files the examples read: a CSV of times and
    values, a CSV of times and four channels, a long series and a batch of
    series as .npy, the benchmarks."""
    rng = np.random.default_rng(0)
    times = pd.date_range("2021-01-01", periods=3000, freq="min")
    pd.DataFrame({"time": times, "value": rng.standard_normal(3000).cumsum()}).to_csv(
        tmp_path / "sensor.csv", index=False
    )
    np.save(tmp_path / "long.npy", rng.standard_normal(5000).cumsum())
    np.save(tmp_path / "series.npy", rng.standard_normal((6, 1000)).cumsum(axis=1))
    # The channels of the multi-dimensional example: one pattern planted
    # twice in temperature and pressure only.
    channels = rng.standard_normal((4, 3000))
    pattern = 3 * np.sin(np.linspace(0, 4 * np.pi, 80)) + np.linspace(-2, 2, 80)
    for start in (500, 2100):
        channels[[1, 3], start : start + 80] = pattern + 0.1 * rng.standard_normal((2, 80))
    names = ["vibration", "temperature", "current", "pressure"]
    pd.DataFrame({"time": times, **dict(zip(names, channels))}).to_csv(
        tmp_path / "machine.csv", index=False
    )
    (tmp_path / "benchmarks").symlink_to(ROOT / "benchmarks")
    return tmp_path


def _environment() -> dict[str, str]:
    """`python` and `korvane` are those of this interpreter's environment."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    return env


@pytest.mark.parametrize("where, code", _blocks("python"))
def test_python_block_runs_as_a_script(workdir, where, code):
    script = workdir / "example.py"
    script.write_text(code)
    done = subprocess.run(
        [sys.executable, str(script)],
        cwd=workdir,
        capture_output=True,
        text=True,
        timeout=300,
        env=_environment(),
    )
    assert done.returncode == 0, f"{where}:\n{done.stderr}"


@pytest.mark.parametrize("where, code", _blocks("console"))
def test_console_block_runs(workdir, where, code):
    commands = [line[2:] for line in code.splitlines() if line.startswith("$ ")]
    assert commands, f"{where}: a console block shows its commands after '$ '"
    for command in commands:
        if NOT_RUN.match(command):
            continue
        done = subprocess.run(
            shlex.split(command),
            cwd=workdir,
            capture_output=True,
            text=True,
            timeout=300,
            env=_environment(),
        )
        assert done.returncode == 0, f"{where}: {command}\n{done.stderr}"


def test_every_code_block_is_one_that_runs():
    """A block fenced without a language, or with another one, would escape
    the tests above. Diagrams and other text are fenced as ```text; MyST
    directives such as {code-cell} are not code blocks of the page (the
    documentation build runs or renders them)."""
    untested = []
    for page in PAGES:
        inside = False
        for number, line in enumerate(page.read_text().splitlines(), 1):
            if not line.startswith("```"):
                continue
            if inside:
                inside = False
                continue
            inside = True
            fence = line[3:].strip()
            if fence not in ("python", "console", "text") and not fence.startswith("{"):
                untested.append(f"{page.relative_to(ROOT)}:{number}: {line}")
    assert not untested, "\n".join(untested)
