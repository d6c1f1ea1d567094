"""A self-join profile put together from tiles of the package's native
module, each computed on its own, as the workers of a cluster do."""

import numpy as np

from korvane import _native


def tiled_self_join(T, m, cuts, normalize=True):
    """The self-join profile merged from the tiles of the window ranges
    `cuts` ((start, stop) pairs covering the windows in order), each computed
    on its own with the join's centre and far limit."""
    l = len(T) - m + 1
    centre, _ = _native.centres(T, None, normalize)
    limit, _ = _native.far_limits(T, None, normalize)
    best = np.full(l, np.inf)
    for r0, r1 in cuts:
        for c0, c1 in cuts:
            if c1 <= r0:
                continue
            rows, _, columns, _ = _native.join_tile(
                T[r0 : r1 + m - 1],
                T[c0 : c1 + m - 1],
                m,
                normalize,
                r0,
                c0,
                True,
                centre,
                centre,
                limit,
                limit,
            )
            best[r0:r1] = np.minimum(best[r0:r1], rows)
            best[c0:c1] = np.minimum(best[c0:c1], columns)
    return best
