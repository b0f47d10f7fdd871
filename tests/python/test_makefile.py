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


def _fake_apt(tmp_path, failures, message):
    """A PATH where dpkg-query finds nothing installed and apt-get fails FAILURES
    times with MESSAGE before it succeeds (-1: always)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "dpkg-query").write_text("#!/bin/sh\nexit 1\n")
    count = tmp_path / "count"
    count.write_text("0")
    (bin_dir / "apt-get").write_text(
        "#!/bin/sh\n"
        f'n=$(cat {count}); echo $((n + 1)) > {count}\n'
        f'if [ {failures} -lt 0 ] || [ "$n" -lt {failures} ]; then echo "{message}" >&2; exit 100; fi\n'
    )
    for tool in bin_dir.iterdir():
        tool.chmod(0o755)
    return bin_dir, count


LOCKED = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"


@pytest.mark.skipif(shutil.which("make") is None or not (REPO / "Makefile").exists(), reason="make and the sources")
@pytest.mark.parametrize(
    "failures, message, status, calls, said",
    [
        (3, LOCKED, 0, 5, "waiting for it"),  # update waits out the lock, then install
        (-1, LOCKED, 2, 4, "still holds its lock after 3 s"),  # gives up in one line
        (1, "E: Unable to locate package nothing-here", 2, 1, "Unable to locate package"),  # no wait
    ],
    ids=["waits", "gives up", "other failure"],
)
def test_the_apt_step_waits_for_another_apt_run(tmp_path, failures, message, status, calls, said):
    bin_dir, count = _fake_apt(tmp_path, failures, message)
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    env["PATH"] = f"{bin_dir}{os.pathsep}{env['PATH']}"
    result = subprocess.run(
        ["make", "--no-print-directory", "-C", str(REPO), "apt", "SUDO=", "APT_PACKAGES=nothing-here",
         "APT_LOCK_WAIT=3", "APT_LOCK_RETRY=1"],
        capture_output=True, text=True, timeout=60, env=env,
    )  # fmt: skip
    assert result.returncode == status, result.stderr
    assert int(count.read_text()) == calls
    assert said in result.stdout + result.stderr
