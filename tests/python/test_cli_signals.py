"""SIGINT, SIGTERM and SIGHUP stop the tool promptly, even inside the engine, quietly,
and leave neither a partial output nor a temporary file behind; once the output is in
place, the run ends with 0; a stop signal inherited as ignored stays ignored."""

import contextlib
import os
import signal
import subprocess
import sys
import random
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest
from cli_support import REPO, TOOL, TOOL_ENV, tool_delta, tools_importable

from quillmere_core import delta

pytestmark = pytest.mark.skipif(os.name != "posix", reason="sends POSIX signals")

STOPS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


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
        [*TOOL, "diff", "--exact", "old", "new", "-o", "delta"], cwd=tmp_path, env=TOOL_ENV, stderr=subprocess.PIPE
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
# writing the output: the temporary file exists then, or, after the rename, the
# output is in place.
WRITER = """
import os, signal, sys
from quillmere_tools import cli

number, step = int(sys.argv[1]), sys.argv[2]
real = getattr(os, step)

def signal_then_go_on(*args):
    setattr(os, step, real)
    os.kill(os.getpid(), number)
    return real(*args)

def go_on_then_signal(*args):
    setattr(os, step, real)
    result = real(*args)
    os.kill(os.getpid(), number)
    return result

setattr(os, step, go_on_then_signal if step == "replace" else signal_then_go_on)
sys.exit(cli.main(["patch", "old", "delta", "-o", "out", "-q"]))
"""

# 4 MiB of output, more than one piece: the whole old value, 256 times over.
WRITER_OLD = bytes(range(256)) * 64
WRITER_DELTA = bytes([0x00, 0x19, 0x40, 0x00]) * 256

WRITER_CASES = [
    # step, the signal inherited as ignored, the run's end
    ("write", False, "stopped"),
    ("fsync", False, "stopped"),
    ("replace", False, "finished"),
    ("write", True, "finished"),
]


@contextlib.contextmanager
def _ignored_by_children(number):
    """Children started inside inherit NUMBER as ignored. Set here, not by a
    preexec_fn: that runs Python in the forked child, which can hang on a lock
    (the sanitizer's allocator) that another thread held at the fork."""
    previous = signal.signal(number, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(number, previous)


@pytest.mark.parametrize("step, ignored, end", WRITER_CASES, ids=lambda case: str(case))
@pytest.mark.parametrize("number", STOPS, ids=lambda number: number.name)
def test_a_stop_signal_while_writing_removes_the_temporary_file(tmp_path, number, step, ignored, end):
    (tmp_path / "old").write_bytes(WRITER_OLD)
    (tmp_path / "delta").write_bytes(WRITER_DELTA)
    (tmp_path / "out").write_bytes(b"keep me")
    env = dict(TOOL_ENV)
    env["PYTHONPATH"] = os.pathsep.join([*sys.path, str(REPO / "python")])
    with _ignored_by_children(number) if ignored else contextlib.nullcontext():
        result = subprocess.run(
            [sys.executable, "-c", WRITER, str(int(number)), step],
            cwd=tmp_path,
            env=env,
            capture_output=True,
            timeout=60,
        )
    assert result.stderr == b""
    if end == "stopped":
        assert result.returncode == -number
        assert (tmp_path / "out").read_bytes() == b"keep me"
    else:
        assert result.returncode == 0
        assert (tmp_path / "out").read_bytes() == bytes(delta.patch(WRITER_OLD, WRITER_DELTA))
    assert sorted(path.name for path in tmp_path.iterdir()) == ["delta", "old", "out"]


def _in_parallel(runs, count):
    with ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda _: runs(), range(count)))


def test_a_stop_at_any_moment_leaves_the_old_file_or_the_whole_new_one(tmp_path):
    # Random moments over a whole run, so that the races around the temporary file and
    # the rename get their chance: every run ends stopped with the old file, or with 0
    # and the new one, never with a temporary file. (Not SIGINT: during the
    # interpreter's own start, before the tool's first line, Python reports it with a
    # traceback. The tool handles all three alike, and the tests above send SIGINT
    # where the tool has control.)
    (tmp_path / "old").write_bytes(WRITER_OLD)
    (tmp_path / "delta").write_bytes(WRITER_DELTA * 4)
    new = bytes(delta.patch(WRITER_OLD, WRITER_DELTA * 4))
    started = time.perf_counter()
    assert subprocess.run([*TOOL, "patch", "old", "delta", "-o", "timed", "-q"], cwd=tmp_path, env=TOOL_ENV).returncode == 0
    whole_run = time.perf_counter() - started
    rng = random.Random(22)

    def one_run():
        directory = tmp_path / f"run-{rng.getrandbits(64):x}"
        directory.mkdir()
        number = rng.choice([signal.SIGTERM, signal.SIGHUP])
        (directory / "out").write_bytes(b"keep me")
        with subprocess.Popen(
            [*TOOL, "patch", "../old", "../delta", "-o", "out", "-q"],
            cwd=directory,
            env=TOOL_ENV,
            stderr=subprocess.PIPE,
        ) as tool:
            time.sleep(rng.uniform(0, whole_run * 1.2))
            tool.send_signal(number)
            errors = tool.communicate(timeout=60)[1]
        out = (directory / "out").read_bytes()
        names = sorted(path.name for path in directory.iterdir())
        return number, tool.returncode, errors, out == new if tool.returncode == 0 else out == b"keep me", names

    for number, status, errors, right_content, names in _in_parallel(one_run, 60):
        assert status in (0, -number), (number, status, errors)
        assert errors == b"", (number, status)
        assert right_content, (number, status)
        assert names == ["out"], (number, status)


# Runs the tool as its script does, with SIGINT sent to itself at the import of the
# N-th module after the tool's first one: the interpreter's own handler is installed
# then, and a KeyboardInterrupt would end the run in a traceback.
LOADER = """
import os, runpy, signal, sys

number, target = int(sys.argv[1]), int(sys.argv[2])
imports = []

def signal_at_an_import(event, args):
    if event != "import":
        return
    if imports or args[0] == "quillmere_tools.stop_signals":
        imports.append(args[0])
    if target >= 0 and len(imports) == target + 2:
        os.kill(os.getpid(), number)

sys.addaudithook(signal_at_an_import)
sys.argv = ["quillmere-core", *sys.argv[3:]]
try:
    runpy.run_module("quillmere_tools", run_name="__main__", alter_sys=True)
finally:
    if target < 0:
        print(len(imports) - 1, file=sys.stderr)
"""


def _loader(number, target, tmp_path):
    env = dict(TOOL_ENV)
    env["PYTHONPATH"] = os.pathsep.join([*sys.path, str(REPO / "python")])
    return subprocess.run(
        [sys.executable, "-c", LOADER, str(int(number)), str(target), "patch", "old", "-", "-o", "out"],
        cwd=tmp_path,
        env=env,
        input=b"",
        capture_output=True,
        timeout=60,
    )


def test_a_stop_while_the_tool_loads_ends_quietly(tmp_path):
    (tmp_path / "old").write_bytes(b"hello world")
    # With no signal sent, the count of imports from the tool's first one to the end.
    counted = _loader(signal.SIGINT, -1, tmp_path)
    imports = int(counted.stderr.splitlines()[-1])
    assert imports > 10
    targets = iter(range(imports))
    results = _in_parallel(lambda: _loader(signal.SIGINT, next(targets), tmp_path), imports)
    for target, result in enumerate(results):
        assert (result.returncode, result.stderr) == (-signal.SIGINT, b""), target
    assert sorted(path.name for path in tmp_path.iterdir()) == ["old"]


@pytest.mark.parametrize("number", STOPS, ids=lambda number: number.name)
def test_a_stop_signal_inherited_as_ignored_stays_ignored(tmp_path, number):
    (tmp_path / "old").write_bytes(b"hello world")
    with _ignored_by_children(number):
        tool = subprocess.Popen(
            [*TOOL, "diff", "old", "-", "-o", "delta", "-q"],
            cwd=tmp_path,
            env=TOOL_ENV,
            stdin=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    with tool:
        try:
            # Over the tool's start and while it waits for its input.
            for _ in range(30):
                tool.send_signal(number)
                time.sleep(0.05)
            running = tool.poll() is None
            errors = tool.communicate(b"hello, world", timeout=60)[1]
        finally:
            tool.kill()
    assert running
    assert (tool.returncode, errors) == (0, b"")
    assert (tmp_path / "delta").read_bytes() == tool_delta(b"hello world", b"hello, world")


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
    assert (tmp_path / "delta").read_bytes() == tool_delta(b"hello world", b"hello, world")
    assert signal.getsignal(signal.SIGINT) is before
