"""Matrix profiles of time series and what users do with them.

`matrix_profile` computes the distance from every window to its nearest
neighbour, with the neighbour's index; `approximate_profile` gives an upper
bound of it in a fraction of the time, and `StreamingProfile` keeps it up to
date while a series grows; `motifs`, `discords`, `match` and `regimes` find
what a profile points at; `chains` and `anchored_chain` follow shapes that
drift; `consensus_motif`, `mpdist`, `mpdist_matrix` and `snippets` compare
and summarize series through AB-joins; `multi_profile` and `pan_profile`
take several channels and every window length; `read_series` reads a series
from a file, and `plot` draws a series with its profile and findings.

The native module `_korvane` stays importable on its own; this package has a
native module of its own, `korvane._native`, built from the same core.
"""

from ._result import MatrixProfile
from .approximate import ApproximateProfile, approximate_profile
from .batch import batch_profiles
from .chains import anchored_chain, chains
from .consensus import ConsensusMotif, consensus_motif
from .findings import Discord, Motif, discords, motifs
from .io import Series, read_series
from .mpdist import mpdist, mpdist_matrix
from .multi import MultiMotif, MultiProfile, mdl, multi_motifs, multi_profile, subspace
from .pan import PanProfile, pan_profile
from .plotting import plot
from .profile import matrix_profile
from .search import Match, match
from .segmentation import regimes
from .snippets import Snippet, snippets
from .streaming import StreamingProfile

__version__ = "0.1.0"

__all__ = [
    "ApproximateProfile",
    "ConsensusMotif",
    "Discord",
    "Match",
    "MatrixProfile",
    "Motif",
    "MultiMotif",
    "MultiProfile",
    "PanProfile",
    "Series",
    "Snippet",
    "StreamingProfile",
    "anchored_chain",
    "approximate_profile",
    "batch_profiles",
    "chains",
    "consensus_motif",
    "discords",
    "match",
    "matrix_profile",
    "mdl",
    "motifs",
    "mpdist",
    "mpdist_matrix",
    "multi_motifs",
    "multi_profile",
    "pan_profile",
    "plot",
    "read_series",
    "regimes",
    "snippets",
    "subspace",
]
