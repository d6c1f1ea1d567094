"""Command line, findings and plots around the `_korvane` matrix profile module.

The native module stays importable on its own as `_korvane`; this package only
uses its public functions.
"""

from .batch import batch_profiles
from .profile import MatrixProfile, matrix_profile

__version__ = "0.1.0"

__all__ = ["MatrixProfile", "batch_profiles", "matrix_profile"]
