"""Sphinx configuration of korvane's documentation.

Built by `bash scripts/dev.sh docs` into docs/_build/html, warnings as errors.
The tutorials are MyST notebooks (tutorials/*.md) that myst-nb executes on
every build; their pictures come from that run.
"""

from __future__ import annotations

import importlib.metadata

project = "korvane"
author = "the korvane developers"
copyright = "the korvane developers"
release = importlib.metadata.version("korvane")
version = release

extensions = [
    "myst_nb",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinxarg.ext",
]

source_suffix = {".md": "myst-nb", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "README.md", "**.ipynb_checkpoints"]
root_doc = "index"

# MyST: $...$ maths, ::: fences, and anchors for headings so that pages can
# link to each other's sections.
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3

# Every tutorial runs top to bottom on every build; an error in a cell fails
# the build. The run stays on this machine: the tutorials read only the data
# files that installed packages ship.
nb_execution_mode = "force"
nb_execution_raise_on_error = True
nb_execution_show_tb = True
nb_execution_timeout = 300
nb_merge_streams = True

# API reference: numpydoc sections; members in the order of the source (for
# a package, the order of __all__).
autodoc_member_order = "bysource"
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_xref_param_type = False
# korvane's docstrings are numpydoc; the native module _korvane carries
# docstrings in the Google style (Args:, Returns:), which napoleon reads.
napoleon_google_docstring = True
napoleon_numpy_docstring = False
napoleon_use_rtype = False

html_theme = "furo"
html_title = f"korvane {release}"
html_static_path: list[str] = []

# Cross-references are checked (sphinx -n), except to types of other
# projects: the build runs offline, without their inventories. _korvane's
# signatures name NumPy array types.
nitpick_ignore_regex = [("py:class", r"(tuple\[)?numpy\..*")]
