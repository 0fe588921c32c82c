"""Sphinx configuration of Kavrel's documentation: ``make docs``."""

import zlib
from pathlib import Path

import kavrel

project = "Kavrel"
author = "The Kavrel developers"
copyright = f"2026, {author}"
release = kavrel.__version__
version = ".".join(release.split(".")[:2])

extensions = ["sphinx.ext.autodoc", "sphinx.ext.autosummary", "sphinx.ext.intersphinx", "numpydoc"]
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

# The SciPy and NumPy functions that these pages cite link to their own
# documentation.  Intersphinx learns where a site documents a name from the
# site's inventory; the build needs no network, so the inventories of the cited
# names are written here, in Sphinx's format: a header, then zlib-compressed
# lines "name domain:role priority uri display-name", where "$" in the uri
# stands for the name and "-" for a display name equal to it.
CITED = {
    "scipy": ("SciPy", "https://docs.scipy.org/doc/scipy/", {
        "scipy.special.roots_legendre": "py:function",
        "scipy.integrate.quad": "py:function",
        "scipy.integrate.fixed_quad": "py:function",
        "scipy.interpolate.BarycentricInterpolator": "py:class",
    }),
    "numpy": ("NumPy", "https://numpy.org/doc/stable/", {
        "numpy.polynomial.legendre.leggauss": "py:function",
        "numpy.vectorize": "py:class",
    }),
}


def write_inventory(path: Path, site: str, names: dict[str, str]) -> str:
    lines = "".join(f"{name} {role} 1 reference/generated/{name}.html#$ -\n" for name, role in names.items())
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(f"# Sphinx inventory version 2\n# Project: {site}\n# Version: stable\n"
                     "# The remainder of this file is compressed using zlib.\n".encode() + zlib.compress(lines.encode()))
    return str(path)


inventories = Path(__file__).parent / "_build" / "inventories"
intersphinx_mapping = {key: (url, write_inventory(inventories / f"{key}.inv", site, names))
                       for key, (site, url, names) in CITED.items()}

# Every reference to Kavrel's public objects, and to SciPy's and NumPy's (which
# CITED must then list), must resolve.  Python's types and the package's
# private modules are left as plain text.
nitpicky = True
nitpick_ignore_regex = [(r"py:.*", r"(?!kavrel\b|_kavrel\b|scipy\b|numpy\b).*"), (r"py:.*", r".*\._.*")]

html_theme = "pydata_sphinx_theme"
html_title = f"Kavrel {release}"
html_static_path = ["_static"]
html_css_files = ["kavrel.css"]
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
html_sidebars = {"index": []}
