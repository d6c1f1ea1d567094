# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""Tasks on the workers of a Dask cluster: inputs scattered once, and jobs
run with a bounded number in flight, submitted again when a worker that held
their input is lost."""

from __future__ import annotations

import uuid
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import CancelledError
from typing import Any, Generic, TypeVar

from distributed import Client, Future, as_completed

# Tasks in flight per worker thread: one running and one waiting, so that no
# thread waits for the client between two tasks. The scheduler places a task
# on a worker when it is submitted, so a longer queue would fix the placement
# of the last tasks early and could leave one worker finishing alone.
IN_FLIGHT_PER_THREAD = 2
# A task whose scattered input was lost with a worker is submitted again, at
# most this many times.
ATTEMPTS = 5

Job = TypeVar("Job")


def thread_count(client: Client) -> int:
    """The worker threads of the client's cluster (at least 1)."""
    threads: int = sum(client.nthreads().values())
    return max(threads, 1)


class Scattered:
    """Pieces of the input on the workers, each scattered once, and scattered
    again when the worker that held it is lost (scattered data has no task
    that the scheduler could run again)."""

    def __init__(
        self, client: Client, make: Callable[[int], object], numbers: Iterable[int]
    ) -> None:
        self._client = client
        self._make = make
        numbers = sorted(numbers)
        futures = client.scatter([make(k) for k in numbers], hash=False) if numbers else []
        self._futures: dict[int, Future[Any]] = dict(zip(numbers, futures))

    def __getitem__(self, k: int) -> Future[Any]:
        future = self._futures[k]
        if future.status in ("cancelled", "lost", "error"):
            # In a list: scatter would split a tuple into its elements.
            future = self._futures[k] = self._client.scatter([self._make(k)], hash=False)[0]
        return future

    def release(self) -> None:
        self._client.cancel(list(self._futures.values()))


class Tasks(Generic[Job]):
    """Jobs run as tasks on the cluster, in the order given, a bounded number
    in flight, yielded with their results as they complete. A job whose
    scattered input was lost with a worker is submitted again."""

    def __init__(
        self, client: Client, jobs: Iterable[Job], submit: Callable[[Job, str], Future[Any]]
    ) -> None:
        """submit(job, suffix) submits one job under a task key that ends in
        suffix, which tells the run and the attempt apart."""
        self._client = client
        self._submit_job = submit
        self._waiting = list(jobs)[::-1]  # popped from the end
        self._token = uuid.uuid4().hex[:12]
        self._in_flight: dict[Future[Any], tuple[Job, int]] = {}
        # Results are fetched in the background as tasks finish; an error is
        # handed over as the result, to be told apart from a lost input.
        self._completed = as_completed(with_results=True, raise_errors=False)
        self._limit = IN_FLIGHT_PER_THREAD * thread_count(client)

    def _submit(self, job: Job, attempt: int) -> None:
        future = self._submit_job(job, f"{self._token}-{attempt}")
        self._in_flight[future] = (job, attempt)
        self._completed.add(future)

    def results(self) -> Iterator[tuple[Job, Any]]:
        while self._waiting and len(self._in_flight) < self._limit:
            self._submit(self._waiting.pop(), 1)
        for future, result in self._completed:
            job, attempt = self._in_flight.pop(future)
            future.release()
            if isinstance(result, CancelledError):
                # A scattered input of the job was lost with a worker.
                if attempt == ATTEMPTS:
                    raise RuntimeError(
                        f"a task was cancelled {ATTEMPTS} times: workers of "
                        "the cluster keep being lost"
                    )
                self._submit(job, attempt + 1)
                continue
            if isinstance(result, BaseException):
                raise result
            if self._waiting:
                self._submit(self._waiting.pop(), 1)
            yield job, result

    def stop(self) -> None:
        """Cancels the tasks still in flight."""
        self._client.cancel(list(self._in_flight))
        self._in_flight.clear()
