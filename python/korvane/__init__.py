"""Matrix profiles of time series and what users do with them.

`matrix_profile` computes the distance from every window to its nearest
neighbour, with the neighbour's index; `motifs`, `discords`, `match` and
`regimes` find what a profile points at; `read_series` reads a series from
a file.

The native module `_korvane` stays importable on its own; this package has a
native module of its own, `korvane._native`, built from the same core.
"""

from .batch import batch_profiles
from .findings import Discord, Motif, discords, motifs
from .io import Series, read_series
from .profile import MatrixProfile, matrix_profile
from .search import Match, match
from .segmentation import regimes

__version__ = "0.1.0"

__all__ = [
    "Discord",
    "Match",
    "MatrixProfile",
    "Motif",
    "Series",
    "batch_profiles",
    "discords",
    "match",
    "matrix_profile",
    "motifs",
    "read_series",
    "regimes",
]
