"""Python code run in a child process, so that a crash fails one test instead of ending
pytest. The child sees the same modules as the tests (their sys.path)."""

import os
import subprocess
import sys

# The tests run again under a preloaded AddressSanitizer runtime, which reserves
# far more address space than a cap allows and keeps memory of its own.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run_python(code, *args, timeout=120):
    """Standard output lines of `python -c CODE ARGS...`, which must exit with status 0."""
    result = subprocess.run(
        [sys.executable, "-c", code, *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    assert result.returncode == 0, result.stderr[-4000:]
    return result.stdout.splitlines()
