"""Where the tool writes: checked before the work, never half written, never replacing
what is not a regular file."""

import os
import stat
import sys
import threading

import pytest
from cli_support import one_error_line, run, tool_delta, tools_importable

from quillmere_core import delta

posix_only = pytest.mark.skipif(os.name != "posix", reason="FIFOs, /dev/full and resource limits")

OLD = b"the quick brown fox jumps over the lazy dog " * 50
NEW = OLD.replace(b"lazy", b"sleepy")


@pytest.fixture
def pair(tmp_path):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    return tmp_path


def _names(directory):
    return sorted(path.name for path in directory.iterdir())


def test_a_symlink_keeps_being_a_link_and_its_target_is_replaced(pair):
    (pair / "target").write_bytes(b"previous")
    os.chmod(pair / "target", 0o640)
    os.symlink("target", pair / "link")
    result = run("diff", "old", "new", "-o", "link", cwd=pair)
    assert result.returncode == 0, result.stderr
    assert os.readlink(pair / "link") == "target"
    assert (pair / "target").read_bytes() == tool_delta(OLD, NEW)
    assert stat.S_IMODE(os.stat(pair / "target").st_mode) == 0o640
    # A link whose target does not exist yet gets it created, as a redirection would.
    os.symlink("fresh", pair / "dangling")
    assert run("diff", "old", "new", "-o", "dangling", cwd=pair).returncode == 0
    assert os.path.islink(pair / "dangling")
    assert (pair / "fresh").read_bytes() == tool_delta(OLD, NEW)
    assert _names(pair) == ["dangling", "fresh", "link", "new", "old", "target"]


@posix_only
def test_a_fifo_gets_the_output_written_through_it(pair):
    os.mkfifo(pair / "fifo")
    received = []

    def read_fifo():
        with open(pair / "fifo", "rb") as fifo:
            received.append(fifo.read())

    reader = threading.Thread(target=read_fifo, daemon=True)
    reader.start()
    result = run("patch", "old", "-", "-o", "fifo", stdin=bytes(delta.diff(OLD, NEW)), cwd=pair)
    reader.join(timeout=60)
    assert result.returncode == 0, result.stderr
    assert received == [NEW]
    assert stat.S_ISFIFO(os.lstat(pair / "fifo").st_mode)
    assert _names(pair) == ["fifo", "new", "old"]


@posix_only
@pytest.mark.parametrize(
    "device, status, message",
    [
        ("/dev/null", 0, None),
        ("/dev/full", 1, "cannot write 'device': No space left on device"),
    ],
)
def test_a_device_is_written_through_never_replaced(pair, device, status, message):
    # Reached through a link in the test's own directory: a tool that replaced the
    # destination would replace the link, never the system's node.
    os.symlink(device, pair / "device")
    result = run("diff", "old", "new", "-o", "device", cwd=pair)
    assert result.returncode == status
    if message is not None:
        assert one_error_line(result, "diff").endswith(message)
    assert os.readlink(pair / "device") == device
    assert stat.S_ISCHR(os.stat(pair / "device").st_mode)
    assert _names(pair) == ["device", "new", "old"]


@pytest.mark.skipif(not os.path.exists("/dev/stdout"), reason="needs /dev/stdout")
def test_dev_stdout_names_the_standard_output_it_reaches(pair):
    # A link, on Linux through /proc, to whatever descriptor 1 is: here a pipe.
    result = run("diff", "old", "new", "-o", "/dev/stdout", cwd=pair)
    assert result.returncode == 0, result.stderr
    assert result.stdout == tool_delta(OLD, NEW)
    assert _names(pair) == ["new", "old"]


@posix_only
@pytest.mark.parametrize(
    "args",
    [
        ("diff", "old", "new"),
        ("patch", "old", "delta"),
        ("dump", "doc.json"),
        ("info", "delta"),
        ("--help",),
        ("--version",),
    ],
    ids=lambda args: args[0],
)
def test_a_full_standard_output_is_one_error_line_and_status_1(pair, args):
    (pair / "delta").write_bytes(bytes(delta.diff(OLD, NEW)))
    (pair / "doc.json").write_text("[1, 2, 3]")
    with open("/dev/full", "wb") as full:
        result = run(*args, cwd=pair, stdout=full)
    assert result.returncode == 1
    command = args[0] if not args[0].startswith("-") else ""
    # One line: no summary before it, no "Exception ignored" after it.
    assert one_error_line(result, command).endswith("cannot write standard output: No space left on device")


def _file_size_limit(size):
    def limit():
        import resource  # POSIX only, like the tests that use it

        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


@posix_only
def test_a_short_write_to_standard_output_is_an_error(pair):
    # Past the file size limit a write takes only part of its bytes, then fails.
    # Unbuffered output hands every write straight to the system.
    big_old, big_new = bytes(range(256)) * 12_000, bytes(range(255, -1, -1)) * 12_000
    (pair / "old").write_bytes(big_old)
    (pair / "new").write_bytes(big_new)
    with open(pair / "delta", "wb") as out:
        result = run(
            "diff", "old", "new", cwd=pair, stdout=out, env={"PYTHONUNBUFFERED": "1"},
            preexec_fn=_file_size_limit(1 << 20),
        )
    assert result.returncode == 1
    assert one_error_line(result, "diff").endswith("cannot write standard output: File too large")


@posix_only
def test_a_failed_write_leaves_the_target_as_it_was(pair):
    big_old, big_new = bytes(range(256)) * 12_000, bytes(range(255, -1, -1)) * 12_000
    (pair / "old").write_bytes(big_old)
    (pair / "new").write_bytes(big_new)
    (pair / "delta").write_bytes(b"keep me")
    result = run("diff", "old", "new", "-o", "delta", cwd=pair, preexec_fn=_file_size_limit(1 << 20))
    assert result.returncode == 1
    assert one_error_line(result, "diff").endswith("cannot write 'delta': File too large")
    assert (pair / "delta").read_bytes() == b"keep me"
    assert _names(pair) == ["delta", "new", "old"]


@posix_only
@pytest.mark.parametrize(
    "closed, message",
    [
        (0, "cannot read new file on standard input: Bad file descriptor"),
        (1, "cannot write standard output: Bad file descriptor"),
    ],
)
def test_a_closed_standard_stream_is_one_error_line(pair, closed, message):
    result = run("diff", "old", "-", cwd=pair, preexec_fn=lambda: os.close(closed))
    assert result.returncode == 1
    assert one_error_line(result, "diff").endswith(message)


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_a_reader_gone_away_ends_quietly_and_costs_no_descriptor(pair, monkeypatch, capfd):
    # In process, as a longer-lived caller of main() runs it: a descriptor left open
    # on every such run would add up.
    tools_importable()
    from quillmere_tools import cli

    reading, writing = os.pipe()
    os.close(reading)
    with os.fdopen(writing, "w") as gone:
        monkeypatch.setattr(sys, "stdout", gone)
        before = sorted(os.listdir("/proc/self/fd"))
        status = cli.main(["diff", str(pair / "old"), str(pair / "new"), "-q"])
        assert sorted(os.listdir("/proc/self/fd")) == before
        monkeypatch.undo()
    assert status == 1
    assert capfd.readouterr().err == ""


UNWRITABLE = [
    # destination, end of the message
    ("missing-dir/out", "cannot write 'missing-dir/out': No such file or directory"),
    ("a-dir", "cannot write 'a-dir': Is a directory"),
    ("a-file/out", "cannot write 'a-file/out': Not a directory"),
    ("loop", "cannot write 'loop': Too many levels of symbolic links"),
]


@pytest.mark.parametrize("destination, message", UNWRITABLE, ids=[case[0] for case in UNWRITABLE])
@pytest.mark.parametrize(
    "args",
    [
        # Each would fail on its own if it ran: the destination's error comes first.
        ("diff", "missing-input", "new"),
        ("patch", "old", "malformed-delta"),
        ("dump", "broken.json"),
    ],
    ids=lambda args: args[0],
)
def test_an_unwritable_destination_is_refused_before_the_work(pair, args, destination, message):
    (pair / "a-dir").mkdir()
    (pair / "a-file").write_bytes(b"")
    (pair / "malformed-delta").write_bytes(b"\x00\x05\x00")
    (pair / "broken.json").write_text("[1,")
    os.symlink("loop", pair / "loop")
    result = run(*args, "-o", destination, cwd=pair)
    assert result.returncode == 1
    assert one_error_line(result, args[0]).endswith(message)


@posix_only
@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root may write anywhere")
def test_a_read_only_directory_is_refused_before_the_work(pair):
    (pair / "locked").mkdir()
    os.chmod(pair / "locked", 0o555)
    try:
        result = run("diff", "missing-input", "new", "-o", "locked/out", cwd=pair)
    finally:
        os.chmod(pair / "locked", 0o755)
    assert result.returncode == 1
    assert one_error_line(result, "diff").endswith("cannot write 'locked/out': Permission denied")


@pytest.mark.skipif(not os.path.isfile("/proc/version"), reason="a /proc file system")
def test_a_file_in_a_directory_that_takes_no_new_file_is_named_as_such(pair):
    # /proc/version is a regular file, but /proc takes no temporary file beside it: the
    # reason is that directory, not a "No such file or directory" about the target.
    result = run("diff", "old", "new", "-o", "/proc/version", cwd=pair)
    assert result.returncode == 1
    line = one_error_line(result, "diff")
    if os.geteuid() == 0:
        assert line.startswith("quillmere-core diff: error: cannot write '/proc/version': cannot create a temporary file in '/proc': ")
    else:
        assert line.endswith("Permission denied")
    assert _names(pair) == ["new", "old"]
