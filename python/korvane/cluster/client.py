# mypy: disallow-untyped-calls=False
# (distributed has no type annotations.)
"""The client of the command line's cluster: a running scheduler's, or that
of a local cluster started for the run."""

from __future__ import annotations

import contextlib
import socket
from collections.abc import Iterator

import dask.config
from dask.utils import parse_timedelta
from distributed import Client, LocalCluster
from distributed.comm.addressing import parse_address, parse_host_port


@contextlib.contextmanager
def open_client(scheduler: str | None, workers: int | None) -> Iterator[Client]:
    """A client of the scheduler at `scheduler`, or of a local cluster of
    `workers` worker processes (one thread each) started for the run."""
    if scheduler is not None:
        _check_reachable(scheduler)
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


def _check_reachable(scheduler: str) -> None:
    """Raises ValueError for an address that is not one, and OSError at once
    for a TCP scheduler that refuses the connection or does not answer within
    Dask's connect timeout: Dask itself retries a refused connection until its
    timeout has passed."""
    protocol, location = parse_address(scheduler)
    if protocol not in ("tcp", "tls"):
        return
    host, port = parse_host_port(location)
    timeout = parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"))
    with socket.create_connection((host, port), timeout=timeout):
        pass
