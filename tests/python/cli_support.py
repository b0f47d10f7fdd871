"""Running the quillmere-core command in a subprocess, as a user does."""

import importlib.util
import os
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
ENGINE_LIMIT = 2147483647
# The check before a delta: a marker, a version, the hashes of the old and new value.
CHECK_BYTES = 24
# The longest delta diff writes: a new value of ENGINE_LIMIT bytes as one byte string,
# behind the check.
DELTA_LIMIT = ENGINE_LIMIT + 5 + CHECK_BYTES


def _tool():
    """The installed console script, else the package from this checkout via -m."""
    script = pathlib.Path(sys.executable).with_name("quillmere-core")
    env = dict(os.environ)
    # The tool runs in temporary directories: keep relative search paths pointing here.
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    if script.exists() and importlib.util.find_spec("quillmere_tools") is not None:
        return [str(script)], env
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPO / "python"), env.get("PYTHONPATH")]))
    return [sys.executable, "-m", "quillmere_tools"], env


TOOL, TOOL_ENV = _tool()


def tools_importable():
    """Make the tool's package importable here: installed, else from this checkout."""
    if importlib.util.find_spec("quillmere_tools") is None:
        sys.path.insert(0, str(REPO / "python"))


def run(*args, stdin=b"", cwd=None, stdout=subprocess.PIPE, env=None, preexec_fn=None):
    """The tool with ARGS; ENV adds to its environment, PREEXEC_FN runs in the child."""
    return subprocess.run(
        [*TOOL, *map(str, args)],
        input=stdin,
        stdout=stdout,
        stderr=subprocess.PIPE,
        env={**TOOL_ENV, **(env or {})},
        cwd=cwd,
        timeout=120,
        preexec_fn=preexec_fn,
    )


def check_bytes(old, new):
    """The check that diff writes before a delta from OLD to NEW."""
    import xxhash

    return b"".join(
        [bytes.fromhex("3a 71 6d 63 64 21"), b"\x3b", xxhash.xxh3_64(old).digest(), b"\x3b", xxhash.xxh3_64(new).digest()]
    )


def tool_delta(old, new):
    """What the tool's diff writes by default for two values that differ: the fast
    differ's delta behind its check."""
    from quillmere_core import delta

    return check_bytes(old, new) + bytes(delta.diff_fast(old, new))


def one_error_line(result, command):
    """The tool's promise for every failure: one line naming the command, no traceback."""
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith(f"quillmere-core{' ' + command if command else ''}: error: ")
    assert "Traceback" not in lines[0]
    return lines[0]
