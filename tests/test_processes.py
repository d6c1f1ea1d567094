"""Leaving the interpreter while a thread computes, and computing in child
processes of every multiprocessing start method. Everything runs in fresh
interpreters under a timeout, so that a hang fails instead of stalling."""

import os
import subprocess
import sys
import textwrap

import pytest

import _korvane
from calls import COMPUTING, JOINS, require

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_script(tmp_path, code, threads=2, timeout=120):
    """Runs `code` as a script file (the spawn and forkserver start methods
    import the main module by its path) in a fresh interpreter."""
    path = tmp_path / "script.py"
    path.write_text(f"import sys\nsys.path.insert(0, {TESTS_DIR!r})\n" + textwrap.dedent(code))
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    return subprocess.run(
        [sys.executable, str(path)],
        capture_output=True,
        text=True,
        env=env,
        timeout=timeout,
        cwd=tmp_path,
    )


def assert_clean(result, stdout):
    assert result.returncode == 0, result.stderr
    assert result.stdout == stdout and result.stderr == ""


# A daemon thread calls the function over and over, so that calls keep
# finishing while the interpreter shuts down: taking the interpreter lock back
# after a call then ends the thread, which must not take the process down.
@pytest.mark.parametrize("fn", COMPUTING, ids=str)
def test_exit_while_a_daemon_thread_keeps_calling(tmp_path, fn):
    require(fn.name)
    result = run_script(
        tmp_path,
        f"""
        import threading, time
        import numpy as np, _korvane as k
        from calls import COMPUTING
        fn = next(f for f in COMPUTING if f.name == {fn.name!r})
        k.initialize()
        args = fn.arguments(np.random.default_rng(1).standard_normal(300), 20)
        started = threading.Event()
        def keep_calling():
            started.set()
            while True:
                fn.call(k, args)
        threading.Thread(target=keep_calling, daemon=True).start()
        started.wait()
        time.sleep(0.05)
        print("leaving")
    """,
    )
    assert_clean(result, "leaving\n")


# One long join is still running its parallel region when the process exits.
@pytest.mark.parametrize("fn", JOINS, ids=str)
def test_exit_during_a_long_join(tmp_path, fn):
    require(fn.name)
    result = run_script(
        tmp_path,
        f"""
        import threading, time
        import numpy as np, _korvane as k
        from calls import COMPUTING
        fn = next(f for f in COMPUTING if f.name == {fn.name!r})
        k.initialize()
        args = fn.arguments(np.cumsum(np.random.default_rng(1).standard_normal(200_000)), 100)
        started = threading.Event()
        def compute():
            started.set()
            fn.call(k, args)
            print("finished too early")
        threading.Thread(target=compute, daemon=True).start()
        started.wait()
        time.sleep(0.3)
        print("leaving")
    """,
    )
    assert_clean(result, "leaving\n")


POOL = """
    import multiprocessing as mp
    import numpy as np
    import _korvane as k

    SERIES = np.cumsum(np.random.default_rng(3).standard_normal((4, 2000)), axis=1)

    def join(i):
        if hasattr(k, "selfjoin"):
            return k.selfjoin(SERIES[i], 50)
        return k.abjoin(SERIES[i], SERIES[(i + 1) % 4], 50)

    def start_worker():
        try:
            k.initialize()
        except RuntimeError:
            pass  # forked from an initialized parent: initialized already

    if __name__ == "__main__":
        # The parent runs joins first: its OpenMP runtime then keeps a pool
        # of worker threads, which a forked child inherits the traces of.
        k.initialize()
        expected = [join(i) for i in range(4)]
        with mp.get_context(METHOD).Pool(2, initializer=start_worker) as pool:
            results = pool.map_async(join, range(4)).get(timeout=60)
        assert all(np.array_equal(r, e, equal_nan=True) for r, e in zip(results, expected))
        # The parent goes on computing after its children.
        assert np.array_equal(join(0), expected[0], equal_nan=True)
        print("pool ok")
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_joins_in_a_multiprocessing_pool(tmp_path, method):
    if not any(hasattr(_korvane, fn.name) for fn in JOINS if fn.name != "selfjoin_batch"):
        pytest.skip("neither selfjoin nor abjoin is in this build of the module yet")
    result = run_script(tmp_path, f"METHOD = {method!r}\n" + textwrap.dedent(POOL))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "pool ok\n"


# Daemon threads stay inside calls while the interpreter exits, on a machine
# whose cores are busy. A tiny switch interval makes the threads trade the
# interpreter lock at every chance, so that at exit some of them wait for it
# at every stage of a call: converting its arguments, computing, handing the
# result to NumPy, or being stopped by the exit itself. Such a thread is ended
# by the interpreter when it takes the lock back; the process must still exit
# cleanly, every time.
EXIT_INSIDE_CALLS = {
    "_korvane": """
        import threading, time, sys
        import numpy as np, _korvane as k
        from calls import COMPUTING
        k.initialize()
        sys.setswitchinterval(1e-6)
        series = np.cumsum(np.random.default_rng(1).standard_normal(300))
        series[100:110] = np.nan
        series[200:250] = 3.0
        # float32 values are converted by the binding, which NumPy does
        # without the interpreter lock for arrays of this length.
        converted = np.tile(series, 4).astype(np.float32)
        def keep_calling(fn, values, normalize):
            args = fn.arguments(values, 20, normalize)
            while True:
                fn.call(k, args)
        for fn in COMPUTING:
            for values, normalize in ((series, True), (converted, False)):
                threading.Thread(target=keep_calling, args=(fn, values, normalize),
                                 daemon=True).start()
        time.sleep(0.05)
        print("leaving")
    """,
    "korvane.matrix_profile": """
        import threading, time, sys
        import numpy as np, korvane
        sys.setswitchinterval(1e-6)
        long_series = np.cumsum(np.random.default_rng(1).standard_normal(200_000))
        short_series = long_series[:2_000]
        def keep_joining(T, other, normalize):
            while True:
                korvane.matrix_profile(T, 50, normalize=normalize, other=other)
        for T, other in ((long_series, None), (short_series, None), (short_series, short_series)):
            for normalize in (True, False):
                threading.Thread(target=keep_joining, args=(T, other, normalize),
                                 daemon=True).start()
        time.sleep(0.25)
        print("leaving")
    """,
}


@pytest.fixture
def busy_cores():
    """Keeps both cores busy with spinning processes while the test runs."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    yield
    for spinner in spinners:
        spinner.kill()
        spinner.wait()


# Both modules, with threads inside every kind of call at exit: a thread
# that wants the interpreter lock back once the exit has begun (after its
# computation, or inside NumPy's allocation of a result) waits for the
# process to end instead of being unwound through the binding layer.
@pytest.mark.parametrize("entry, runs", [("_korvane", 10), ("korvane.matrix_profile", 4)])
def test_exit_while_daemon_threads_are_inside_calls(tmp_path, busy_cores, entry, runs):
    path = tmp_path / "script.py"
    path.write_text(
        f"import sys\nsys.path.insert(0, {TESTS_DIR!r})\n"
        + textwrap.dedent(EXIT_INSIDE_CALLS[entry])
    )
    env = dict(os.environ, OMP_NUM_THREADS="2")
    failures = []
    for _ in range(runs // 2):
        pair = [
            subprocess.Popen(
                [sys.executable, str(path)],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                env=env,
                cwd=tmp_path,
            )
            for _ in range(2)
        ]
        for run in pair:
            stdout, stderr = run.communicate(timeout=120)
            if run.returncode != 0 or stdout != "leaving\n" or stderr != "":
                failures.append(f"exit status {run.returncode}: {stderr.strip()[-300:]}")
    assert not failures, f"{len(failures)} of {runs} runs:\n" + "\n".join(failures[:3])
