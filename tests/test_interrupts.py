"""Ctrl-C stops the long calls of the anytime and streaming profiles within
about a second, in a real subprocess that receives SIGINT."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Each script prints "ready" just before the call that runs for many seconds
# (a series of 2^18 values, m = 100), then reports how that call ended.
SCRIPTS = {
    "refine": """
        ap = korvane.approximate_profile(T, 100)
        print("ready", flush=True)
        try:
            ap.refine(fraction=1.0)
            print("finished")
        except KeyboardInterrupt:
            # What was compared before the interrupt stays usable.
            mp = ap.profile
            print("interrupted", ap.fraction_done < 1.0, bool((mp.indices >= 0).any()))
    """,
    "stream": """
        print("ready", flush=True)
        try:
            korvane.StreamingProfile(T, 100)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
    """,
    "stream_with_max_length": """
        print("ready", flush=True)
        try:
            korvane.StreamingProfile(T, 100, max_length=len(T))
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
    """,
}


@pytest.mark.parametrize("name", sorted(SCRIPTS))
def test_sigint_stops_the_call(name):
    code = (
        "import numpy as np, korvane\n"
        "T = np.cumsum(np.random.default_rng(0).standard_normal(2**18))\n"
        + textwrap.dedent(SCRIPTS[name])
    )
    proc = subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    assert time.monotonic() - sent < 5
    assert out.split() in (["interrupted", "True", "True"], ["interrupted"]), out
