"""Matrix profiles of time series: `matrix_profile` computes the distance from
every window to its nearest neighbour, with the neighbour's index.

The native module `_korvane` stays importable on its own; this package has a
native module of its own, `korvane._native`, built from the same core.
"""

from .batch import batch_profiles
from .profile import MatrixProfile, matrix_profile

__version__ = "0.1.0"

__all__ = ["MatrixProfile", "batch_profiles", "matrix_profile"]
