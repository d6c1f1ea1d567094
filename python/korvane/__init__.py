"""Matrix profiles of time series and what users do with them.

`matrix_profile` computes the distance from every window to its nearest
neighbour, with the neighbour's index; `approximate_profile` gives an upper
bound of it in a fraction of the time, and `StreamingProfile` keeps it up to
date while a series grows; `motifs`, `discords`, `match` and `regimes` find
what a profile points at; `read_series` reads a series from a file.

The native module `_korvane` stays importable on its own; this package has a
native module of its own, `korvane._native`, built from the same core.
"""

from ._result import MatrixProfile
from .approximate import ApproximateProfile, approximate_profile
from .batch import batch_profiles
from .findings import Discord, Motif, discords, motifs
from .io import Series, read_series
from .profile import matrix_profile
from .search import Match, match
from .segmentation import regimes
from .streaming import StreamingProfile

__version__ = "0.1.0"

__all__ = [
    "ApproximateProfile",
    "Discord",
    "Match",
    "MatrixProfile",
    "Motif",
    "Series",
    "StreamingProfile",
    "approximate_profile",
    "batch_profiles",
    "discords",
    "match",
    "matrix_profile",
    "motifs",
    "read_series",
    "regimes",
]
