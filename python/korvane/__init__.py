"""Matrix profiles of time series and what users do with them: motifs,
discords, query search and regime changes, on the native `_korvane` module.

The native module stays importable on its own as `_korvane`.
"""

from .findings import Discord, Motif, discords, motifs
from .io import Series, read_series
from .profile import MatrixProfile
from .search import Match, match
from .segmentation import regimes

__version__ = "0.1.0"

__all__ = [
    "Discord",
    "Match",
    "MatrixProfile",
    "Motif",
    "Series",
    "discords",
    "match",
    "motifs",
    "read_series",
    "regimes",
]
