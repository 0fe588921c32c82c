"""Sphinx configuration of Kavrel's documentation: ``make docs``."""

import kavrel

project = "Kavrel"
author = "The Kavrel developers"
copyright = f"2026, {author}"
release = kavrel.__version__
version = ".".join(release.split(".")[:2])

extensions = ["sphinx.ext.autodoc", "sphinx.ext.autosummary", "numpydoc"]
templates_path = ["_templates"]
exclude_patterns = ["_build"]

# The reference documents what kavrel.__all__ lists, so new functions appear
# without editing these pages.
autosummary_generate = True
autosummary_ignore_module_all = False
autodoc_default_options = {"member-order": "bysource"}
# Signatures as NumPy and SciPy show them: the types are in the docstrings.
autodoc_typehints = "none"
numpydoc_show_class_members = False

# Every reference to Kavrel's public objects must resolve.  Python's and NumPy's
# types, and the package's private modules, are left as plain text: the build
# needs no network.
nitpicky = True
nitpick_ignore_regex = [(r"py:.*", r"(?!kavrel\b|_kavrel\b).*"), (r"py:.*", r".*\._.*")]

html_theme = "pydata_sphinx_theme"
html_title = f"Kavrel {release}"
html_static_path = ["_static"]
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
html_sidebars = {"index": []}
