"""A small typed program against the _korvane stubs and the korvane package,
checked by mypy --strict."""

import numpy as np
from numpy.typing import NDArray

import _korvane
import korvane


def top_motif_distance(T: NDArray[np.float64], m: int) -> float:
    profile: NDArray[np.float64] = _korvane.selfjoin(T, m)
    raw = _korvane.selfjoin(T, m, normalize=False)
    return float(min(profile.min(), raw.min()))


def main() -> None:
    _korvane.initialize()
    T = np.random.default_rng(1).standard_normal(256)
    batch = _korvane.selfjoin_batch(np.stack([T, T[::-1]]), 16, normalize=True)
    ab = _korvane.abjoin(T, T[:64], 16)
    means, stds = _korvane.compute_mean_std(T, 16)
    dots = _korvane.sliding_dot_product(T, T[:16])
    count: int = _korvane.get_device_count()
    print(
        top_motif_distance(T, 16), batch.shape, ab.shape, means.shape, stds.shape, dots.shape, count
    )
    print(findings(T))
    _korvane.finalize()


def findings(T: NDArray[np.float64]) -> tuple[int, float, int, int]:
    mp: korvane.MatrixProfile = korvane.matrix_profile(T, 16)
    motif: korvane.Motif = korvane.motifs(mp, T, k=1)[0]
    discord: korvane.Discord = korvane.discords(mp, 1)[0]
    found: list[korvane.Match] = korvane.match(T[:16], T, k=2)
    positions, curve = korvane.regimes(mp, 2)
    return (
        motif.windows[0],
        discord.distance + float(curve.min()),
        found[0].window,
        int(positions.size),
    )


if __name__ == "__main__":
    main()
