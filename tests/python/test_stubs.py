"""The shipped type stubs agree with the built module, and type-check real use."""

import ast
import importlib.metadata
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from quillmere_core import cbor, delta

REPO = pathlib.Path(__file__).resolve().parents[2]
STUBS = REPO / "python" / "quillmere_core-stubs"

# mypy is itself compiled native code: under a preloaded sanitizer runtime its own
# allocations would be reported, which says nothing about these stubs.
runs_mypy = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="mypy does not run under a preloaded sanitizer"
)

# stubtest's reports that are true and intended:
ALLOWLIST = """
# pybind11 gives its classes a private metaclass, which no stub can name.
quillmere_core.delta.PythonInBuf
quillmere_core.delta.PythonOutBuf
# pybind11 puts an __init__ on every class; PythonOutBuf's always raises "No constructor defined!".
quillmere_core.delta.PythonOutBuf.__init__
quillmere_core.cbor._ItemIterator.__init__
"""


@pytest.fixture(scope="module")
def stub_path(tmp_path_factory):
    """The stubs laid out as a package of the module's own name, for MYPYPATH."""
    pytest.importorskip("mypy.stubtest", reason="mypy is not installed (it is in the test extra)")
    root = tmp_path_factory.mktemp("stubs")
    shutil.copytree(STUBS, root / "quillmere_core")
    return root


def _mypy_env(stub_path):
    env = dict(os.environ, MYPYPATH=str(stub_path))
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    return env


@runs_mypy
def test_stubtest_finds_stubs_and_module_in_agreement(stub_path, tmp_path):
    (tmp_path / "allowlist.txt").write_text(ALLOWLIST)
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "quillmere_core", "--allowlist", "allowlist.txt"],
        cwd=tmp_path,
        env=_mypy_env(stub_path),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


BUFFER_SLOTS = {"__buffer__", "__release_buffer__"}


def test_the_installed_package_ships_these_stubs():
    """What pip installed (from a wheel, in `make wheel`) carries the stub package
    beside the module, file for file the sources' stubs: a stale or missing package
    list in pyproject.toml shows here."""
    try:
        files = importlib.metadata.files("quillmere_core") or []
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("quillmere_core is not installed as a distribution")
    installed = {file.name: pathlib.Path(file.locate()) for file in files
                 if file.parts[0] == "quillmere_core-stubs"}
    sources = {path.name: path for path in STUBS.glob("*.pyi")}
    assert sources, f"no stubs in {STUBS}"
    assert sorted(installed) == sorted(sources)
    for name, path in installed.items():
        assert path.read_bytes() == sources[name].read_bytes(), name


def _is_protocol(node):
    """A typing Protocol of the stubs alone (what a file argument must offer)."""
    return any(isinstance(base, ast.Name) and base.id == "Protocol" for base in node.bases)


def _stub_functions():
    """name -> the stub's ast of every function and method, as 'module.Class.name'."""
    found = {}
    for module in ("cbor", "delta"):
        tree = ast.parse((STUBS / f"{module}.pyi").read_text())
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                found[f"{module}.{node.name}"] = node
            elif isinstance(node, ast.ClassDef) and not _is_protocol(node):
                for item in node.body:
                    # The buffer slots are plain slot wrappers, which stubtest checks itself.
                    if isinstance(item, ast.FunctionDef) and item.name not in BUFFER_SLOTS:
                        found[f"{module}.{node.name}.{item.name}"] = item
    return found


def _runtime_signature(function):
    """pybind11 writes the signature as the first line of __doc__; parse it as a def."""
    line = function.__doc__.lstrip("\n").splitlines()[0]
    return ast.parse(f"def {line}: ...").body[0]


def _shape(node):
    """Names, defaults and result name of a def, for comparison across stub and runtime."""
    arguments = node.args
    names = [arg.arg for arg in arguments.posonlyargs + arguments.args if arg.arg != "self"]
    defaults = [ast.literal_eval(default) for default in arguments.defaults]
    result = ast.unparse(node.returns).rsplit(".", 1)[-1] if node.returns else None
    # A function that returns any object says `object` at run time and `Any` in a stub.
    return names, defaults, "Any" if result == "object" else result


RUNTIME = {
    "cbor.dumps": cbor.dumps,
    "cbor.loads": cbor.loads,
    "cbor.iter_loads": cbor.iter_loads,
    "cbor.load": cbor.load,
    "cbor.iter_load": cbor.iter_load,
    "cbor.dump": cbor.dump,
    "cbor._ItemIterator.__iter__": cbor._ItemIterator.__iter__,
    "cbor._ItemIterator.__next__": cbor._ItemIterator.__next__,
    "cbor._ItemIterator.close": cbor._ItemIterator.close,
    "delta.diff": delta.diff,
    "delta.patch": delta.patch,
    "delta.diff_fast": delta.diff_fast,
    "delta.PythonInBuf.__init__": delta.PythonInBuf.__init__,
}


def test_stub_signatures_match_the_generated_signature_lines():
    # stubtest cannot see inside pybind11 functions, so their own signature lines are
    # compared here: argument names and order, defaults and the result's type.
    stubs = _stub_functions()
    assert set(stubs) == set(RUNTIME)
    for name, function in RUNTIME.items():
        assert _shape(stubs[name]) == _shape(_runtime_signature(function)), name


USE = """
from quillmere_core import cbor, delta

encoded: bytes = cbor.dumps({"a": [1, 2.5, None, (True, b"x")]}, indefinite=False, max_depth=4)
decoded = cbor.loads(memoryview(encoded), max_depth=4, str_errors="surrogateescape")
old = delta.PythonInBuf(b"hello world")
made: delta.PythonOutBuf = delta.diff(old, new_value=b"hello, world")
restored: bytes = bytes(delta.patch(b"hello world", bytes(made)))
quick: delta.PythonOutBuf = delta.diff_fast(old, new_value=b"hello, world")
view: memoryview = memoryview(made)
version: str = cbor.__version__ + delta.__version__
with open("items.cbor", "wb") as out:
    cbor.dump([1, "two"], out, indefinite=False)
with open("items.cbor", "rb") as f:
    first = cbor.load(f, max_depth=2)
    rest = list(cbor.iter_load(f, str_errors="replace"))
items = cbor.iter_loads(bytearray(encoded))
items.close()

cbor.dumps(object())  # E
cbor.dumps(1, indefinite=True, max_depth="3")  # E
cbor.loads("text")  # E
cbor.loads(b"", str_errors="ignore")  # E
cbor.load(b"")  # E
cbor.iter_load(open("items.cbor"))  # E
cbor.dump(1, b"")  # E
delta.diff("text", b"")  # E
delta.patch(b"", diff=bytearray())  # E
delta.PythonInBuf(arg0=b"")  # E
text: str = delta.diff(b"", b"")  # E
"""


@runs_mypy
def test_stubs_accept_real_use_and_reject_mistakes(stub_path, tmp_path):
    (tmp_path / "use.py").write_text(USE)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--show-error-codes", "use.py"],
        cwd=tmp_path,
        env=_mypy_env(stub_path),
        capture_output=True,
        text=True,
        timeout=300,
    )
    flagged = {
        int(line.split(":")[1]) for line in result.stdout.splitlines() if line.startswith("use.py:") and ": error:" in line
    }
    expected = {number for number, line in enumerate(USE.splitlines(), 1) if line.endswith("# E")}
    assert flagged == expected, result.stdout
