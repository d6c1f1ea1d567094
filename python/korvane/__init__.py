"""Command line, findings and plots around the `_korvane` matrix profile module.

The native module stays importable on its own as `_korvane`; this package only
uses its public functions.
"""

__version__ = "0.1.0"
