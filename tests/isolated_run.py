"""Runs module calls in a fresh interpreter, for what one process cannot vary
or survive: the OpenMP thread count is read once per process, and a lowered
address-space limit stays for the life of a process."""

import os
import pickle
import subprocess
import sys

_CHILD = """
import pickle, sys
import _korvane
_korvane.initialize()
calls = pickle.load(sys.stdin.buffer)
results = [getattr(_korvane, name)(*args) for name, args in calls]
sys.stdout.buffer.write(pickle.dumps(results))
"""


def run_script(code, threads, stdin=b"", timeout=120):
    """Runs Python code with OMP_NUM_THREADS=threads; returns its stdout."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    proc = subprocess.run(
        [sys.executable, "-c", code], input=stdin, env=env, capture_output=True, timeout=timeout
    )
    assert proc.returncode == 0, proc.stderr.decode()
    return proc.stdout


def run_calls(calls, threads):
    """Results of the module calls [(function name, args), ...], made in
    order in a fresh interpreter with the given OpenMP thread count."""
    return pickle.loads(run_script(_CHILD, threads, stdin=pickle.dumps(calls)))
