import os
import subprocess
import sys
import textwrap

import pytest

import _korvane


@pytest.fixture(scope="session")
def kv():
    """The module, initialized for the whole session."""
    try:
        _korvane.initialize()
    except RuntimeError:
        pass  # already initialized by another fixture user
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
