"""Peer comparison: the same as `quillmere-core bench [--quick] [--out DIR]`.

Runs from a checkout too, where the tool's package is not installed yet.
"""

import pathlib
import sys

try:
    from quillmere_tools.bench import main
except ImportError:
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))
    from quillmere_tools.bench import main

if __name__ == "__main__":
    raise SystemExit(main())
