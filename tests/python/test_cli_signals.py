"""SIGINT and SIGTERM stop the tool promptly, even inside the engine, and leave neither
the output nor a temporary file behind."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from cli_support import REPO, TOOL, TOOL_ENV, tools_importable

from quillmere_core import delta

pytestmark = pytest.mark.skipif(os.name != "posix", reason="sends POSIX signals")

STOPS = [signal.SIGINT, signal.SIGTERM]


def _cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as status:
        fields = status.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="needs /proc")
@pytest.mark.parametrize("number", STOPS, ids=lambda number: number.name)
def test_a_stop_signal_ends_the_engine_at_once(tmp_path, number):
    # Unrelated random values of 8 MiB keep the engine busy for tens of seconds, and
    # it keeps the interpreter lock all along: a Python handler would wait for it.
    (tmp_path / "old").write_bytes(os.urandom(8 << 20))
    (tmp_path / "new").write_bytes(os.urandom(8 << 20))
    tool = subprocess.Popen(
        [*TOOL, "diff", "old", "new", "-o", "delta"], cwd=tmp_path, env=TOOL_ENV, stderr=subprocess.PIPE
    )
    try:
        # Reading takes a small fraction of this: two seconds of work is the engine's.
        while _cpu_seconds(tool.pid) < 2.0:
            assert tool.poll() is None, tool.stderr.read()
            time.sleep(0.05)
        tool.send_signal(number)
        # Far less than the engine would still need; the test asserts an ending, not a speed.
        assert tool.wait(timeout=30) == -number
    finally:
        tool.kill()
        tool.wait()
        tool.stderr.close()
    assert sorted(path.name for path in tmp_path.iterdir()) == ["new", "old"]


# Runs the tool in this process, with a stop signal sent to itself at one step of
# writing the output: the temporary file exists then.
WRITER = """
import os, signal, sys
from quillmere_tools import cli

number, step = int(sys.argv[1]), sys.argv[2]
real = getattr(os, step)

def signal_then_go_on(*args):
    setattr(os, step, real)
    os.kill(os.getpid(), number)
    return real(*args)

setattr(os, step, signal_then_go_on)
sys.exit(cli.main(["patch", "old", "delta", "-o", "out"]))
"""


@pytest.mark.parametrize("step", ["write", "fsync"])
@pytest.mark.parametrize("number", STOPS, ids=lambda number: number.name)
def test_a_stop_signal_while_writing_removes_the_temporary_file(tmp_path, number, step):
    (tmp_path / "old").write_bytes(bytes(range(256)) * 64)
    # 4 MiB of output, more than one piece: the whole old value, 256 times over.
    (tmp_path / "delta").write_bytes(bytes([0x00, 0x19, 0x40, 0x00]) * 256)
    (tmp_path / "out").write_bytes(b"keep me")
    env = dict(TOOL_ENV)
    env["PYTHONPATH"] = os.pathsep.join([*sys.path, str(REPO / "python")])
    result = subprocess.run(
        [sys.executable, "-c", WRITER, str(int(number)), step],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        timeout=60,
    )
    assert result.returncode == -number, result.stderr
    assert result.stderr == b""
    assert (tmp_path / "out").read_bytes() == b"keep me"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["delta", "old", "out"]


def test_where_a_process_cannot_signal_itself_the_status_tells_the_signal(monkeypatch):
    tools_importable()
    from quillmere_tools import stop_signals

    monkeypatch.setattr(os, "name", "nt")
    assert stop_signals.end_by(signal.SIGTERM) == 128 + signal.SIGTERM


def test_the_tool_runs_from_a_thread_that_cannot_set_signals(tmp_path):
    # Only the main thread may change signal handlers; the tool then leaves them be.
    tools_importable()
    from quillmere_tools import cli

    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "new").write_bytes(b"hello, world")
    before = signal.getsignal(signal.SIGINT)
    statuses = []
    worker = threading.Thread(
        target=lambda: statuses.append(
            cli.main(["diff", str(tmp_path / "old"), str(tmp_path / "new"), "-o", str(tmp_path / "delta"), "-q"])
        )
    )
    worker.start()
    worker.join(timeout=60)
    assert statuses == [0]
    assert (tmp_path / "delta").read_bytes() == bytes(delta.diff(b"hello world", b"hello, world"))
    assert signal.getsignal(signal.SIGINT) is before
