"""The typed interface: stubs and marker are installed, and mypy sees the
signatures of _korvane and of the korvane package."""

from __future__ import annotations

import importlib.metadata
import importlib.util
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).parent


def _mypy(tmp_path: Path, *targets: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-error-summary",
            "--cache-dir",
            str(tmp_path / "mypy-cache"),
            *targets,
        ],
        capture_output=True,
        text=True,
        timeout=300,
        cwd=tmp_path,
    )


def test_stub_and_marker_are_installed():
    module = importlib.util.find_spec("_korvane")
    assert module is not None and module.origin is not None
    stub = Path(module.origin).with_name("_korvane.pyi")
    text = stub.read_text()
    one_d = (
        "Annotated[NDArray[numpy.float64], "
        "dict(shape=(None,), order='C', device='cpu', writable=False)]"
    )
    assert f"def selfjoin(T: {one_d}, m: int, normalize: bool = True)" in text
    assert f"def abjoin(T1: {one_d}, T2: {one_d}, m: int, normalize: bool = True)" in text
    package = importlib.util.find_spec("korvane")
    assert package is not None and package.origin is not None
    assert Path(package.origin).with_name("py.typed").is_file()
    recorded = {str(f) for f in importlib.metadata.files("korvane") or []}
    assert {"_korvane.pyi", "_korvane-stubs/__init__.pyi", "korvane/py.typed"} <= recorded
    assert (Path(module.origin).parent / "_korvane-stubs" / "__init__.pyi").read_text() == text


def test_mypy_accepts_the_typed_example_and_the_package(tmp_path):
    for target in ([str(HERE / "typing" / "typed_usage.py")], ["-p", "korvane"]):
        done = _mypy(tmp_path, *target)
        assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_rejects_calls_that_break_the_signatures(tmp_path):
    bad = tmp_path / "bad_usage.py"
    bad.write_text(
        "import numpy as np\n"
        "import _korvane\n"
        "T = np.zeros(10)\n"
        "_korvane.selfjoin(T, 3, normalize='yes')\n"
        "_korvane.abjoin(T, 3)\n"
        "text: str = _korvane.get_current_device()\n"
    )
    done = _mypy(tmp_path, str(bad))
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    assert {int(line.split(":")[1]) for line in errors} == {4, 5, 6}, done.stdout
