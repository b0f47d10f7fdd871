"""The standard streams, as a shell hands them over: a name for an open descriptor is
written through it, where it stands, and nothing the tool says reaches the data."""

import os
import shlex
import subprocess

import pytest
from cli_support import TOOL, TOOL_ENV, tool_delta

from quillmere_core import delta

pytestmark = pytest.mark.skipif(
    not (os.path.exists("/dev/stdout") and os.path.isdir("/proc/self/fd")),
    reason="needs a POSIX shell, /dev/stdout and /proc",
)

OLD = b"the quick brown fox jumps over the lazy dog " * 50
NEW = OLD.replace(b"lazy", b"sleepy")
DELTA = tool_delta(OLD, NEW)
TOOL_LINE = shlex.join(TOOL)


def _shell(script, cwd):
    return subprocess.run(
        ["sh", "-c", script.replace("TOOL", TOOL_LINE)],
        cwd=cwd,
        env=TOOL_ENV,
        capture_output=True,
        timeout=120,
    )


@pytest.fixture
def pair(tmp_path):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    (tmp_path / "delta").write_bytes(DELTA)
    return tmp_path


AROUND = b"before\n", b"after\n"
THROUGH_DESCRIPTORS = [
    # name, shell script (its redirections end in 'log'), what 'log' holds after it
    ("append", "echo before > log; TOOL diff old new -o /dev/stdout -q >> log", b"before\n" + DELTA),
    (
        "group",
        "(echo before; TOOL diff old new -o /dev/stdout -q; echo after) > log",
        DELTA.join(AROUND),
    ),
    (
        "patch",
        "(echo before; TOOL patch old delta -o /dev/stdout -q; echo after) > log",
        NEW.join(AROUND),
    ),
    (
        "stderr",
        "(echo before >&2; TOOL diff old new -o /dev/stderr -q; echo after >&2) 2> log",
        DELTA.join(AROUND),
    ),
    (
        "dev fd",
        "exec 3> log; echo before >&3; TOOL diff old new -o /dev/fd/3 -q; echo after >&3",
        DELTA.join(AROUND),
    ),
    (
        "proc fd",
        "exec 3> log; echo before >&3; TOOL diff old new -o /proc/self/fd/3 -q; echo after >&3",
        DELTA.join(AROUND),
    ),
    (
        "link",
        "ln -s /dev/stdout out; (echo before; TOOL diff old new -o out -q; echo after) > log; rm out",
        DELTA.join(AROUND),
    ),
    # Without a standard error, the summary would go to standard output, into the data.
    ("closed stderr diff", "TOOL diff old new 2>&- > log", DELTA),
    ("closed stderr patch", "TOOL patch old delta 2>&- > log", NEW),
    ("closed stderr dump", "echo '[1]' | TOOL dump 2>&- > log", bytes.fromhex("9f01ff")),
]


@pytest.mark.parametrize(
    "script, expected", [case[1:] for case in THROUGH_DESCRIPTORS], ids=[case[0] for case in THROUGH_DESCRIPTORS]
)
def test_a_named_descriptor_is_written_where_it_stands(pair, script, expected):
    result = _shell(script, pair)
    assert result.returncode == 0, result.stderr
    assert (pair / "log").read_bytes() == expected
    assert sorted(path.name for path in pair.iterdir()) == ["delta", "log", "new", "old"]


SILENT_FAILURES = [
    # the script fails; standard error is closed, so nothing may reach 'log'
    "TOOL diff old missing 2>&- > log",
    "TOOL patch old missing 2>&- > log",
    ": > empty; TOOL patch old empty 2>&- > log",
    "TOOL diff old new -o no-such-dir/out 2>&- > log",
    "TOOL diff 2>&- > log",
]


@pytest.mark.parametrize("script", SILENT_FAILURES)
def test_without_standard_error_a_failure_says_nothing_into_the_data(pair, script):
    result = _shell(script, pair)
    assert result.returncode in (1, 2)
    assert (pair / "log").read_bytes() == b""


INPUT_THROUGH_A_DESCRIPTOR = [
    # name, shell script, the file it names, what the message calls it
    ("dev fd", "TOOL diff -q old new -o /dev/fd/3 3<>old", "'/dev/fd/3'", "old file 'old'"),
    ("proc fd", "TOOL diff -q old new -o /proc/self/fd/3 3<>new", "'/proc/self/fd/3'", "new file 'new'"),
    ("link to dev fd", "ln -s /dev/fd/3 out; TOOL diff -q old new -o out 3<>old", "'out'", "old file 'old'"),
    ("dev stdout", "TOOL patch -q old delta -o /dev/stdout 1<>old", "'/dev/stdout'", "old file 'old'"),
    ("standard output", "TOOL diff -q old new 1<>old", "standard output", "old file 'old'"),
    ("standard output of patch", "TOOL patch -q old delta 1<>delta", "standard output", "delta 'delta'"),
    ("standard output of info", "TOOL info delta 1<>delta", "standard output", "delta 'delta'"),
    ("standard input", "TOOL patch -q old - <delta 1<>delta", "standard output", "delta on standard input"),
]


@pytest.mark.parametrize(
    "script, target, what",
    [case[1:] for case in INPUT_THROUGH_A_DESCRIPTOR],
    ids=[case[0] for case in INPUT_THROUGH_A_DESCRIPTOR],
)
def test_an_input_open_on_a_descriptor_is_refused_as_a_target(pair, script, target, what):
    result = _shell(script, pair)
    assert result.returncode == 1
    command = script.split("TOOL ")[1].split()[0]
    assert result.stderr.decode() == (
        f"quillmere-core {command}: error: cannot write {target}: it is the {what}; the output would replace it\n"
    )
    assert [(pair / name).read_bytes() for name in ("old", "new", "delta")] == [OLD, NEW, DELTA]
