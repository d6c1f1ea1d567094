"""Matrix profiles of time series: `matrix_profile` computes the distance from
every window to its nearest neighbour, with the neighbour's index;
`approximate_profile` gives an upper bound of it in a fraction of the time,
and `StreamingProfile` keeps it up to date while a series grows.

The native module `_korvane` stays importable on its own; this package has a
native module of its own, `korvane._native`, built from the same core.
"""

from .approximate import ApproximateProfile, approximate_profile
from .profile import MatrixProfile, matrix_profile
from .streaming import StreamingProfile

__version__ = "0.1.0"

__all__ = ["ApproximateProfile", "MatrixProfile", "StreamingProfile", "approximate_profile",
           "matrix_profile"]
