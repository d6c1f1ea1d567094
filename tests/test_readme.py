"""The README's Python examples run as pasted into a script."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

README = Path(__file__).resolve().parent.parent / "README.md"


def _python_blocks() -> list[str]:
    return re.findall(r"```python\n(.*?)```", README.read_text(), flags=re.DOTALL)


def _block_with(phrase: str) -> str:
    (block,) = [b for b in _python_blocks() if phrase in b]
    return block


@pytest.mark.parametrize("phrase", ["korvane.motifs(", "_korvane.finalize()", "Pool("])
def test_example_runs_as_a_script(tmp_path, phrase):
    rng = np.random.default_rng(0)
    pd.DataFrame(
        {
            "time": pd.date_range("2021-01-01", periods=500, freq="min"),
            "value": rng.standard_normal(500),
        }
    ).to_csv(tmp_path / "sensor.csv.gz", index=False)
    script = tmp_path / "example.py"
    script.write_text(_block_with(phrase))
    done = subprocess.run(
        [sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
