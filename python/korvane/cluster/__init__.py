"""Joins on a Dask cluster: the tile plan, the tasks on the workers, the
bests merged on the client, the checkpoint of a run, and batches of series.

Every module of this package needs Dask's distributed scheduler.
"""

try:
    import distributed  # noqa: F401
except ImportError as err:
    raise ImportError(
        "running on a cluster needs Dask's distributed scheduler: "
        "pip install 'korvane[distributed]'"
    ) from err
