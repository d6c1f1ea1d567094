"""Concurrency stress: eight Python threads call the computing functions in a
random mix on shared read-only inputs while another thread finalizes and
initializes the module again and again. A call that races a lifecycle change
may raise the documented RuntimeError; every other call must return exactly
the result of the same call made serially. Runs in a fresh interpreter with a
fixed OpenMP thread count, under a timeout, so a deadlock fails the test."""

import json
import os

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

STRESS = r"""
import json, random, sys, threading, time
import numpy as np
sys.path.insert(0, TESTS_DIR)
import _korvane as k
from calls import COMPUTING, as_arrays

SECONDS = 3.0
WORKERS = 8
NOT_INITIALIZED = "korvane not initialized. Call initialize() first."

rng = np.random.default_rng(2024)
def read_only(a):
    a.setflags(write=False)
    return a
T = read_only(np.cumsum(rng.standard_normal(3000)))
T2 = read_only(np.cumsum(rng.standard_normal(1200)))
batch = read_only(np.cumsum(rng.standard_normal((6, 400)), axis=1))

cases = [
    ("sliding_dot_product", (T, T[100:164])),
    ("compute_mean_std", (T, 50)),
    ("compute_mean_std", (T2, 7)),
    ("selfjoin", (T, 50, True)),
    ("selfjoin", (T2, 20, False)),
    ("selfjoin_batch", (batch, 30, True)),
    ("selfjoin_batch", (batch, 12, False)),
    ("abjoin", (T, T2, 40, True)),
    ("abjoin", (T2, T, 40, False)),
]
cases = [c for c in cases if hasattr(k, c[0])]

k.initialize()
serial = [as_arrays(getattr(k, name)(*args)) for name, args in cases]

lifecycle_lock = threading.Lock()
stop = threading.Event()
errors = []
counts = {"calls": 0, "runtime_errors": 0, "toggles": 0}
per_function = {name: 0 for name, _ in cases}
count_lock = threading.Lock()

def worker(seed):
    r = random.Random(seed)
    calls = runtime_errors = 0
    done = {}
    try:
        while not stop.is_set():
            i = r.randrange(len(cases))
            name, args = cases[i]
            try:
                result = as_arrays(getattr(k, name)(*args))
            except RuntimeError as e:
                if str(e) != NOT_INITIALIZED:
                    raise
                runtime_errors += 1
                time.sleep(0.001)  # the module is down: do not spin on the lock
                continue
            calls += 1
            done[name] = done.get(name, 0) + 1
            for got, want in zip(result, serial[i]):
                if not np.array_equal(got, want, equal_nan=True):
                    errors.append(f"{name}{[getattr(a, 'shape', a) for a in args]} "
                                  f"differs from the serial result")
                    return
    except BaseException as e:
        errors.append(f"{type(e).__name__}: {e}")
    finally:
        with count_lock:
            counts["calls"] += calls
            counts["runtime_errors"] += runtime_errors
            for name, c in done.items():
                per_function[name] += c

def lifecycle():
    r = random.Random(7)
    try:
        while not stop.is_set():
            with lifecycle_lock:
                k.finalize()
                time.sleep(r.uniform(0, 0.002))
                k.initialize()
            counts["toggles"] += 1
            time.sleep(r.uniform(0, 0.02))
    except BaseException as e:
        errors.append(f"lifecycle: {type(e).__name__}: {e}")

threads = [threading.Thread(target=worker, args=(s,), daemon=True) for s in range(WORKERS)]
threads.append(threading.Thread(target=lifecycle, daemon=True))
for t in threads:
    t.start()
time.sleep(SECONDS)
stop.set()
for t in threads:
    t.join(timeout=60)
hung = sum(t.is_alive() for t in threads)
# The module is usable afterwards.
after = [as_arrays(getattr(k, name)(*args)) for name, args in cases]
unchanged = all(np.array_equal(a, b, equal_nan=True)
                for x, y in zip(after, serial) for a, b in zip(x, y))
print(json.dumps({"errors": errors[:10], "hung": hung, "unchanged": unchanged,
                  "per_function": per_function, **counts}))
sys.stdout.flush()
os._exit(0)  # do not wait for a hung thread
"""


@pytest.mark.parametrize("omp_threads", [3])
def test_threads_and_lifecycle_changes(run_python, omp_threads):
    script = "import os\nTESTS_DIR = " + repr(TESTS_DIR) + "\n" + STRESS
    result = run_python(script, threads=omp_threads, timeout=180)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout.splitlines()[-1])
    print(f"\nstress: {report}")
    assert report["errors"] == []
    assert report["hung"] == 0, "a thread did not finish: deadlock"
    assert report["unchanged"]
    assert report["toggles"] > 0
    # Every function present was called successfully under contention.
    assert all(c > 0 for c in report["per_function"].values()), report["per_function"]
