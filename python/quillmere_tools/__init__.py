"""Command-line tool and peer benchmark for the quillmere_core extension module.

The extension holds the engine; this package only wraps it for people at a shell:
``quillmere-core diff|patch|dump|info|bench``.
"""

# The one version of the package: pyproject.toml reads it from here.
__version__ = "0.1.0"
# The command's name, as its messages give it.
PROG = "quillmere-core"
