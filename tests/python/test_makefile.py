"""The set-up's own messages: a machine without Python 3.12 is told how to get it."""

import os
import shutil
import subprocess

import pytest
from cli_support import REPO


@pytest.mark.skipif(shutil.which("make") is None or not (REPO / "Makefile").exists(), reason="make and the sources")
def test_a_missing_python_312_is_explained(tmp_path):
    venv = tmp_path / "venv"
    result = subprocess.run(
        ["make", "--no-print-directory", "-C", str(REPO), f"VENV={venv}", "PYTHON312=", f"{venv}/bin/python"],
        capture_output=True,
        text=True,
        timeout=60,
        # make itself, without the sanitizer runtimes that a sanitized test run preloads.
        env={name: value for name, value in os.environ.items() if name != "LD_PRELOAD"},
    )
    assert result.returncode != 0
    assert "Python 3.12 not found" in result.stdout
    assert "pyenv install 3.12" in result.stdout
    assert "python3.12-venv" in result.stdout
    assert not venv.exists()
