"""The module's shape after import: submodules, texts, versions, the 3.12 check."""

import glob
import os
import subprocess
import sys

import pytest

import quillmere_core

CBOR_DOC = (
    "\n            Quillmere cbor\n            -----------------------\n\n"
    "            .. currentmodule:: quillmere_cbor\n\n"
    "            .. autosummary::\n               :toctree: _generate\n\n"
    "               dumps\n        "
)
DELTA_DOC = (
    "\n        Quillmere Delta\n        -----------------------\n\n"
    "        .. currentmodule:: quillmere_delta\n\n"
    "        .. autosummary::\n           :toctree: _generate\n\n"
    "           diff\n    "
)


def test_top_level_holds_only_the_submodules():
    assert quillmere_core.__doc__ is None
    assert not hasattr(quillmere_core, "__version__")
    for name in ("cbor", "delta"):
        sub = getattr(quillmere_core, name)
        assert sub.__name__ == f"quillmere_core.{name}"
        assert sys.modules[f"quillmere_core.{name}"] is sub
        assert sub.__version__ == "dev"


def test_cbor_registers_its_entries_in_order():
    names = [name for name in vars(quillmere_core.cbor) if not name.startswith("__") or name == "__version__"]
    assert names == ["dumps", "loads", "_diagnose", "_ItemIterator", "iter_loads", "load",
                     "iter_load", "dump", "_iter_diagnose", "__version__"]


def test_documentation_texts_are_exact():
    assert quillmere_core.cbor.__doc__ == CBOR_DOC
    assert len(CBOR_DOC) == 206
    assert quillmere_core.delta.__doc__ == DELTA_DOC
    assert len(DELTA_DOC) == 179


def _other_interpreters():
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip()
    if not root:
        root = os.path.expanduser("~/.pyenv")
    found = []
    for minor in ("3.11", "3.13"):
        found += sorted(glob.glob(os.path.join(root, "versions", f"{minor}.*", "bin", f"python{minor}")))
    return found


# Lazy binding lets the initialiser run: with eager binding, 3.13 refuses the file
# earlier, naming a private symbol that it no longer exports (also an ImportError).
LOAD_FOREIGN = """
import importlib.machinery, importlib.util, os, sys
sys.setdlopenflags(os.RTLD_LAZY)
loader = importlib.machinery.ExtensionFileLoader("quillmere_core", sys.argv[1])
spec = importlib.util.spec_from_file_location("quillmere_core", sys.argv[1], loader=loader)
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    print(str(error))
    print(sys.version)
else:
    print("LOADED")
"""


@pytest.mark.parametrize("interpreter", _other_interpreters() or [None])
def test_other_interpreter_versions_are_refused(interpreter):
    if interpreter is None:
        pytest.skip("no Python 3.11 or 3.13 interpreter on this machine")
    result = subprocess.run(
        [interpreter, "-c", LOAD_FOREIGN, quillmere_core.__file__],
        capture_output=True,
        text=True,
        timeout=60,
    )
    message, version = result.stdout.rstrip("\n").split("\n", 1)
    assert message == (
        "Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}."
    )
