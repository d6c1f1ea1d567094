# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""The client of the command line's cluster: a running scheduler's, or that
of a local cluster started for the run."""

from __future__ import annotations

import contextlib
from collections.abc import Iterator

from distributed import Client, LocalCluster


@contextlib.contextmanager
def open_client(scheduler: str | None, workers: int | None) -> Iterator[Client]:
    """A client of the scheduler at `scheduler`, or of a local cluster of
    `workers` worker processes (one thread each) started for the run."""
    if scheduler is not None:
        # Dask's connect timeout (distributed.comm.timeouts.connect) applies.
        with Client(scheduler) as client:
            yield client
        return
    with (
        LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as local,
        Client(local) as client,
    ):
        yield client
