import os
import subprocess
import sys
import textwrap

import pytest

import _korvane


@pytest.fixture(scope="session", autouse=True)
def kv():
    """The module, initialized for the whole session. Tests that finalize it
    must initialize it again before they return."""
    _korvane.initialize()
    return _korvane


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter; returns the CompletedProcess."""

    def run(code, threads=None, timeout=120):
        env = dict(os.environ)
        if threads is not None:
            env["OMP_NUM_THREADS"] = str(threads)
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            env=env,
            timeout=timeout,
        )

    return run
