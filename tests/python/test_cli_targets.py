"""Targets that a shell's `>` or cp would refuse are refused before any work, in one
line, with nothing changed; long legal names work."""

import ctypes
import os
import subprocess
import sys

import pytest
from cli_support import TOOL, TOOL_ENV, one_error_line, run, tool_delta

from quillmere_core import delta

OLD = b"the quick brown fox jumps over the lazy dog " * 50
NEW = OLD.replace(b"lazy", b"sleepy")
DELTA = tool_delta(OLD, NEW)


def _without_root_override():
    """For root: a child without the capability to write what its mode forbids, so
    that a read-only file is refused as it is for everyone else."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return None
    if not sys.platform.startswith("linux"):
        pytest.skip("root may write anywhere")
    libc = ctypes.CDLL(None, use_errno=True)
    drop_bounding_capability, dac_override = 24, 1

    def drop():
        if libc.prctl(drop_bounding_capability, dac_override, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")

    return drop


def _snapshot(directory):
    return {
        path.name: (os.readlink(path) if path.is_symlink() else path.read_bytes(), os.lstat(path).st_mode)
        for path in directory.iterdir()
    }


@pytest.fixture
def files(tmp_path):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    (tmp_path / "delta").write_bytes(DELTA)
    (tmp_path / "read-only").write_bytes(b"keep me")
    os.chmod(tmp_path / "read-only", 0o444)
    os.symlink("old", tmp_path / "link-to-old")
    os.link(tmp_path / "old", tmp_path / "hard-link-to-old")
    return tmp_path


REFUSED = [
    # what the target is, command line, end of the message
    ("read-only file", ("diff", "old", "missing", "-o", "read-only"), "cannot write 'read-only': Permission denied"),
    ("the old file", ("diff", "old", "missing", "-o", "old"), "cannot write 'old': it is the old file 'old'; the output would replace it"),
    (
        "a link to an input",
        ("diff", "missing", "old", "-o", "link-to-old"),
        "cannot write 'link-to-old': it is the new file 'old'; the output would replace it",
    ),
    (
        "a hard link to an input",
        ("patch", "old", "hard-link-to-old", "-o", "old"),
        "cannot write 'old': it is the old file 'old'; the output would replace it",
    ),
    (
        "the delta",
        ("patch", "missing", "delta", "-o", "delta"),
        "cannot write 'delta': it is the delta 'delta'; the output would replace it",
    ),
    ("the JSON", ("dump", "delta", "-o", "delta"), "cannot write 'delta': it is the JSON 'delta'; the output would replace it"),
    ("missing with a slash", ("diff", "old", "missing", "-o", "out/"), "cannot write 'out/': Is a directory"),
    ("file with a slash", ("diff", "old", "missing", "-o", "old/"), "cannot write 'old/': Not a directory"),
    ("missing directory with a slash", ("diff", "old", "missing", "-o", "no-dir/out/"), "cannot write 'no-dir/out/': No such file or directory"),
    ("empty name", ("diff", "old", "missing", "-o", ""), "cannot write '': No such file or directory"),
    ("closed descriptor", ("diff", "old", "missing", "-o", "/dev/fd/9"), "cannot write '/dev/fd/9': Bad file descriptor"),
    ("name too long", ("diff", "old", "missing", "-o", "x" * 256), "File name too long"),
]


@pytest.mark.parametrize("args, message", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_a_target_the_shell_would_refuse_is_refused_before_the_work(files, args, message):
    before = _snapshot(files)
    result = run(*args, cwd=files, preexec_fn=_without_root_override())
    assert result.returncode == 1
    assert one_error_line(result, args[0]).endswith(message)
    assert result.stdout == b""
    assert _snapshot(files) == before


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_a_descriptor_open_for_reading_only_is_refused(files):
    with open(files / "old", "rb") as read_only:
        result = subprocess.run(
            [*TOOL, "diff", "old", "new", "-o", "/dev/stdin"],
            cwd=files, env=TOOL_ENV, stdin=read_only, capture_output=True, timeout=120,
        )
    assert result.returncode == 1
    assert one_error_line(result, "diff").endswith("cannot write '/dev/stdin': Bad file descriptor")
    assert (files / "old").read_bytes() == OLD


@pytest.mark.parametrize("length", [243, 255])
def test_a_long_legal_name_is_written(files, length):
    name = "n" * length
    result = run("diff", "old", "new", "-o", name, "-q", cwd=files)
    assert result.returncode == 0, result.stderr
    assert (files / name).read_bytes() == DELTA
    assert len(list(files.iterdir())) == 7
