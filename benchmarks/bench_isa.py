"""Every speed ratio of the kernel work, side by side in one run.

Each side of a comparison is a worker process of its own (its interpreter, its
KORVANE_ISA and thread count); the two sides take turns, call by call, and a
ratio is the median over the turns of the per-turn ratios. The comparisons of
our own builds start both workers afresh for every turn: a process's speed
can differ from another's by 5-8 % for all of its life (where its threads
and memory land), which one long-lived pair would carry into every turn.
With one thread a call is timed by the worker's process CPU time, which the
other processes of a shared machine disturb least; with two threads by its
wall time. Every worker makes each call once before it is timed (page faults,
OpenMP threads, JIT compilation of peers).

    .venv/bin/python benchmarks/bench_isa.py [--quick | --shared] [--only isa,index,...]
        [--baseline PATH] [--before-kernel PATH] [--peers PATH] [--scamp PATH]

The sections, and the ratio each prints:
  isa       AVX-512 against KORVANE_ISA=avx2 (same build): z-normalized and raw
            self-join and AB-join, n = 2^16 and 2^18, m = 100, 1 and 2 threads;
  index     korvane.matrix_profile (indices, left and right) against
            _korvane.selfjoin on the same series: throughput;
  shapes    AB-joins with a side of 400 values (400 x 2^18, 2^18 x 400) against
            the square 2^16 x 2^16 AB-join, pairs/s; selfjoin_batch of
            100,000 x 256 against 64 x 4,096 (m = 32), pairs/s, and on two
            threads against one;
  match     korvane.match against stumpy.match (m = 100, k = 5, one thread),
            z-normalized and raw, 10^6 and 10^7 values;
  baseline  raw self-join against another build (--baseline: main before this
            work; --before-kernel: the build before the tile kernel);
  peers     korvane.matrix_profile against pyscamp's self-join (with index) and
            stumpy.stump, n = 2^16 and 2^17, 1 and 2 threads.
--shared fits a machine busy with other work: the cases of 2^17 and 2^18
values on one thread only, and the largest with two turns each. --quick runs
small cases only, to try the script. Sides whose interpreter is missing, or
lacks the peer, are reported and skipped. Each ratio is printed as
"x (target)" where higher is better.
"""

import argparse
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


# ---------------------------------------------------------------- the worker


def _series(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


def _initialized_module():
    import _korvane

    if not getattr(_initialized_module, "done", False):
        _korvane.initialize()
        _initialized_module.done = True
    return _korvane


def _call_of(case):
    """The function a worker times for a case (a list: kind, then arguments)."""
    kind, *args = case
    if kind == "selfjoin":  # n, m, normalize
        _korvane = _initialized_module()
        n, m, normalize = args
        T = _series(n, 0)
        return lambda: _korvane.selfjoin(T, m, normalize)
    if kind == "abjoin":  # n_rows, n_columns, m, normalize
        _korvane = _initialized_module()
        n_a, n_b, m, normalize = args
        A, B = _series(n_a, 1), _series(n_b, 2)
        return lambda: _korvane.abjoin(A, B, m, normalize)
    if kind == "batch":  # series, length, m, normalize
        _korvane = _initialized_module()
        rows, length, m, normalize = args
        X = np.cumsum(np.random.default_rng(3).standard_normal((rows, length)), axis=1)
        return lambda: _korvane.selfjoin_batch(X, m, normalize)
    if kind == "matrix_profile":  # n, m, normalize
        import korvane

        n, m, normalize = args
        T = _series(n, 0)
        return lambda: korvane.matrix_profile(T, m, normalize=normalize)
    if kind in ("match", "stumpy.match"):  # n, m, k, normalize
        n, m, k, normalize = args
        T = _series(n, 4)
        Q = T[n // 3 : n // 3 + m] + np.random.default_rng(5).normal(0, 0.1, m)
        if kind == "match":
            import korvane

            return lambda: korvane.match(Q, T, k=k, normalize=normalize)
        import stumpy

        return lambda: stumpy.match(Q, T, max_matches=k, normalize=normalize)
    if kind == "stumpy.stump":  # n, m
        import stumpy

        n, m = args
        T = _series(n, 0)
        return lambda: stumpy.stump(T, m)
    if kind == "pyscamp.selfjoin":  # n, m
        import pyscamp

        n, m = args
        T = _series(n, 0)
        # Left to itself pyscamp takes every core the machine has; the side's
        # thread count is in its environment.
        threads = int(os.environ["OMP_NUM_THREADS"])
        return lambda: pyscamp.selfjoin(T, m, pearson=False, threads=threads)
    raise ValueError(f"unknown case {kind}")


def _is_long(case):
    """A native join long enough that a warm-up call would only add time."""
    kind, *args = case
    if kind == "selfjoin":
        return args[0] >= 2**18
    if kind == "abjoin":
        return args[0] >= 2**18 and args[1] >= 2**18
    return False


def worker():
    calls = {}
    for line in sys.stdin:
        case = json.loads(line)
        key = json.dumps(case)
        try:
            if key not in calls:
                calls[key] = _call_of(case)
                if not _is_long(case):
                    calls[key]()
            call = calls[key]
            wall, cpu = time.perf_counter(), time.process_time()
            call()
            reply = {"wall": time.perf_counter() - wall, "cpu": time.process_time() - cpu}
        except Exception as error:  # reported to the parent, which skips the side
            reply = {"error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)


# ---------------------------------------------------------------- the parent


class Side:
    """A worker process: an interpreter with its environment."""

    def __init__(self, name, python, threads, isa=None, clock=None):
        self.name = name
        self.clock = clock or ("cpu" if threads == 1 else "wall")
        self.python = python
        self.env = dict(os.environ, OMP_NUM_THREADS=str(threads), NUMBA_NUM_THREADS=str(threads))
        self.env.pop("KORVANE_ISA", None)
        if isa:
            self.env["KORVANE_ISA"] = isa
        self.error = None if os.path.exists(python) else f"no interpreter {python}"
        self.proc = None
        self._start()

    def _start(self):
        if self.error is None:
            self.proc = subprocess.Popen(
                [self.python, os.path.abspath(__file__), "--worker"],
                env=self.env,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                text=True,
            )

    def restart(self):
        """A new worker process in place of the current one."""
        self.close()
        self._start()

    def time(self, case):
        """Seconds of one call by the side's clock: by default CPU time with one
        thread, wall time with more."""
        if self.error:
            raise RuntimeError(self.error)
        try:
            self.proc.stdin.write(json.dumps(case) + "\n")
            self.proc.stdin.flush()
        except OSError:  # the worker ended, e.g. its interpreter lacks numpy
            self.error = f"worker {self.name} ended"
            raise RuntimeError(self.error) from None
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"worker {self.name} ended")
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return reply[self.clock]

    def close(self):
        if self.proc:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            self.proc.wait()


def self_join_pairs(n, m):
    l, e = n - m + 1, math.ceil(m / 4)
    w = l - e - 1 if e + 1 < l else 0
    return w * (w + 1) // 2


def ab_pairs(n_a, n_b, m):
    return (n_a - m + 1) * (n_b - m + 1)


RESULTS = []


def compare(
    label,
    ours,
    case_ours,
    theirs,
    case_theirs,
    repeats,
    target,
    work_ours=1.0,
    work_theirs=1.0,
    fresh=True,
):
    """Prints and keeps the median over alternating turns of
    (work_ours / t_ours) / (work_theirs / t_theirs): our throughput relative to
    theirs (a speed-up where the work is the same). With `fresh`, both sides
    start new workers before every turn but the first; comparisons with a peer
    keep theirs, whose first call compiles."""
    ratios = []
    try:
        for turn in range(repeats):
            if fresh and turn > 0:
                ours.restart()
                theirs.restart()
            # Alternate which side goes first, so that neither always meets
            # the other's leftovers in the caches or the clock.
            pair = [(ours, case_ours), (theirs, case_theirs)]
            order = pair if turn % 2 == 0 else pair[::-1]
            seconds = {side.name: side.time(case) for side, case in order}
            ratios.append((work_ours / seconds[ours.name]) / (work_theirs / seconds[theirs.name]))
    except RuntimeError as error:
        print(f"{label:<58} skipped: {error}", flush=True)
        RESULTS.append((label, None, target))
        return
    ratio = statistics.median(ratios)
    met = "met" if ratio >= target else "NOT met"
    spread = " ".join(f"{r:.2f}" for r in ratios)
    print(f"{label:<58} {ratio:6.2f}x  (target >= {target}, {met})  [{spread}]", flush=True)
    RESULTS.append((label, ratio, target))


def sides(settings):
    return {name: Side(name, *setting) for name, setting in settings.items()}


def section_isa(python, quick, shared):
    print("\n## AVX-512 against KORVANE_ISA=avx2 (same build), m = 100")
    for threads in (1, 2):
        s = sides({"avx512": (python, threads, "avx512"), "avx2": (python, threads, "avx2")})
        for exponent in (16, 18):
            n = 2**exponent
            repeats = 5 if exponent == 16 else 2 if shared else 3
            if exponent == 18 and (quick or (shared and threads > 1)):
                continue
            for what, case in (
                ("z-normalized self-join", ["selfjoin", n, 100, True]),
                ("raw self-join", ["selfjoin", n, 100, False]),
                ("z-normalized AB-join", ["abjoin", n, n, 100, True]),
            ):
                compare(
                    f"{what}, n = 2^{exponent}, {threads} thread(s)",
                    s["avx512"],
                    case,
                    s["avx2"],
                    case,
                    repeats,
                    1.2,
                )
        for side in s.values():
            side.close()


def section_index(python, quick, shared):
    print("\n## The index nearly free: matrix_profile against _korvane.selfjoin")
    for threads in (1, 2):
        s = sides({"profile": (python, threads), "selfjoin": (python, threads)})
        for exponent in (16,) if quick or (shared and threads > 1) else (16, 17):
            n = 2**exponent
            for normalize in (True, False):
                mode = "z-normalized" if normalize else "raw"
                compare(
                    f"matrix_profile / selfjoin, {mode}, n = 2^{exponent}, {threads} thread(s)",
                    s["profile"],
                    ["matrix_profile", n, 100, normalize],
                    s["selfjoin"],
                    ["selfjoin", n, 100, normalize],
                    5,
                    0.9,
                )
        for side in s.values():
            side.close()


def section_shapes(python, quick):
    print("\n## Shapes against the square join, pairs/s")
    s = sides({"shape": (python, 1), "square": (python, 1)})
    square = ["abjoin", 2**16, 2**16, 100, True]
    square_pairs = ab_pairs(2**16, 2**16, 100)
    long = 2**16 if quick else 2**18
    for label, case in (
        (f"AB-join 400 x 2^{round(math.log2(long))}", ["abjoin", 400, long, 100, True]),
        (f"AB-join 2^{round(math.log2(long))} x 400", ["abjoin", long, 400, 100, True]),
    ):
        compare(
            f"{label} / square 2^16 x 2^16, 1 thread",
            s["shape"],
            case,
            s["square"],
            square,
            5,
            0.85,
            ab_pairs(case[1], case[2], 100),
            square_pairs,
        )
    small = ["batch", 20_000 if quick else 100_000, 256, 32, True]
    big = ["batch", 64, 4096, 32, True]
    compare(
        f"selfjoin_batch {small[1]:,} x 256 / 64 x 4,096 (m = 32), 1 thread",
        s["shape"],
        small,
        s["square"],
        big,
        5,
        0.8,
        small[1] * self_join_pairs(256, 32),
        64 * self_join_pairs(4096, 32),
    )
    for side in s.values():
        side.close()
    # Wall time on both sides here: the gain of the second thread.
    s = sides({"two": (python, 2), "one": (python, 1, None, "wall")})
    compare(
        f"selfjoin_batch {small[1]:,} x 256, 2 threads / 1 thread (wall)",
        s["two"],
        small,
        s["one"],
        small,
        5,
        1.8,
    )
    for side in s.values():
        side.close()


def section_match(python, peers, quick):
    print("\n## korvane.match against stumpy.match (m = 100, k = 5, 1 thread)")
    s = sides({"korvane": (python, 1), "stumpy": (peers, 1)})
    for n in (10**6,) if quick else (10**6, 10**7):
        for normalize in (True, False):
            mode = "z-normalized" if normalize else "raw"
            compare(
                f"match, {mode}, n = 10^{round(math.log10(n))}",
                s["korvane"],
                ["match", n, 100, 5, normalize],
                s["stumpy"],
                ["stumpy.match", n, 100, 5, normalize],
                5,
                2.0,
                fresh=False,
            )
    for side in s.values():
        side.close()


def section_baseline(python, baseline, before_kernel, quick, shared):
    print("\n## Raw self-join against other builds (m = 100, 1 thread)")
    for name, other in (
        ("main before this work", baseline),
        ("the build before the tile kernel", before_kernel),
    ):
        if not other:
            continue
        s = sides({"ours": (python, 1), "other": (other, 1)})
        for exponent in (16,) if quick or shared else (16, 17):
            case = ["selfjoin", 2**exponent, 100, False]
            compare(
                f"raw self-join / {name}, n = 2^{exponent}",
                s["ours"],
                case,
                s["other"],
                case,
                5,
                1.0,
            )
        for side in s.values():
            side.close()


def section_peers(python, peers, scamp, quick, shared):
    print("\n## Peers: korvane.matrix_profile against pyscamp and stumpy.stump (m = 100)")
    for threads in (1, 2):
        s = sides(
            {"korvane": (python, threads), "stumpy": (peers, threads), "pyscamp": (scamp, threads)}
        )
        for exponent in (16,) if quick or shared else (16, 17):
            n = 2**exponent
            ours = ["matrix_profile", n, 100, True]
            compare(
                f"pyscamp.selfjoin / matrix_profile, n = 2^{exponent}, {threads} thread(s)",
                s["korvane"],
                ours,
                s["pyscamp"],
                ["pyscamp.selfjoin", n, 100],
                3,
                4.0,
                fresh=False,
            )
            compare(
                f"stumpy.stump / matrix_profile, n = 2^{exponent}, {threads} thread(s)",
                s["korvane"],
                ours,
                s["stumpy"],
                ["stumpy.stump", n, 100],
                3,
                15.0,
                fresh=False,
            )
        for side in s.values():
            side.close()


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    flags = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    have = set(line.split(":", 1)[1].split())
                    flags = ", ".join(
                        x
                        for x in ("avx2", "fma", "avx512f", "avx512dq", "avx512vl", "avx512bw")
                        if x in have
                    )
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs ({flags}), Python {platform.python_version()}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--quick", action="store_true", help="small cases only")
    group.add_argument(
        "--shared",
        action="store_true",
        help="fewer and shorter large cases, for a machine busy with other work",
    )
    parser.add_argument("--only", default="isa,index,shapes,match,baseline,peers")
    parser.add_argument("--baseline", default="/work/baseline/.venv/bin/python")
    parser.add_argument("--before-kernel", default="/work/wt/isa-bb14ffc/.venv/bin/python")
    parser.add_argument("--peers", default="/work/peers-venv/bin/python")
    parser.add_argument(
        "--scamp", default="/work/wt/isa-peers/.venv/bin/python", help="an interpreter with pyscamp"
    )
    args = parser.parse_args()
    if args.worker:
        worker()
        return
    python = sys.executable
    print(f"machine: {machine()}")
    print(
        f"started {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; ratios are ours / "
        f"theirs in throughput, median of alternating turns [each turn]"
    )
    only = set(args.only.split(","))
    if "isa" in only:
        section_isa(python, args.quick, args.shared)
    if "index" in only:
        section_index(python, args.quick, args.shared)
    if "shapes" in only:
        section_shapes(python, args.quick)
    if "match" in only:
        section_match(python, args.peers, args.quick)
    if "baseline" in only:
        section_baseline(python, args.baseline, args.before_kernel, args.quick, args.shared)
    if "peers" in only:
        section_peers(python, args.peers, args.scamp, args.quick, args.shared)
    missed = [label for label, ratio, target in RESULTS if ratio is not None and ratio < target]
    skipped = [label for label, ratio, _ in RESULTS if ratio is None]
    print(
        f"\n{len(RESULTS) - len(missed) - len(skipped)} of {len(RESULTS)} targets met; "
        f"{len(missed)} not met; {len(skipped)} skipped"
    )


if __name__ == "__main__":
    main()
