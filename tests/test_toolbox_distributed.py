"""The consensus motif and MPdist with their AB-joins on a Dask cluster of
worker processes give what they give on this machine."""

import numpy as np
import pytest

pytest.importorskip("distributed")
from distributed import Client, LocalCluster  # noqa: E402

import korvane  # noqa: E402
from test_consensus import M, reference_radii, sharing_series  # noqa: E402

pytestmark = pytest.mark.distributed


@pytest.fixture(scope="module")
def client():
    with (
        LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
        ) as cluster,
        Client(cluster) as client,
    ):
        yield client


def test_consensus_motif_on_a_cluster(client):
    series, _ = sharing_series()
    found = korvane.consensus_motif(series, M, client=client)
    assert found.radius == pytest.approx(korvane.consensus_motif(series, M).radius, rel=1e-9)
    assert found.radius == pytest.approx(min(r.min() for r in reference_radii(series, M)), rel=1e-9)


def test_mpdist_on_a_cluster(client):
    series, _ = sharing_series()
    assert korvane.mpdist(series[0], series[1], M, client=client) == pytest.approx(
        korvane.mpdist(series[0], series[1], M), rel=1e-9
    )
    np.testing.assert_allclose(
        korvane.mpdist_matrix(series[:3], M, client=client),
        korvane.mpdist_matrix(series[:3], M),
        rtol=1e-9,
    )
