"""The quillmere-core command, driven as a user drives it: in a subprocess."""

import json
import os
import pty
import random
import re
import stat
import sys

import pytest
from cli_support import DELTA_LIMIT, ENGINE_LIMIT, one_error_line, run

from quillmere_core import cbor, delta

VALUE_RULE = f"the delta engine takes values of at most {ENGINE_LIMIT} bytes"
DELTA_RULE = f"diff writes no delta longer than {DELTA_LIMIT} bytes"


DIFF_LINE = re.compile(
    r"diff: old (\d+) B, new (\d+) B, delta (\d+) B \((edit script|replacement|unchanged)"
    r", (fast|exact) differ, (checked|plain)\), "
    r"ratio (?:\d+\.\d\d %|n/a), time \d+\.\d ms"
)
CHECK_BYTES = 24


def _text(size, seed):
    rng = random.Random(seed)
    words = [b"delta", b"patch", b"buffer", b"engine", b"value", b"stream", b"offset"]
    return b" ".join(rng.choice(words) for _ in range(size // 6))[:size]


def _edited(data):
    return data[:1000] + b"INSERTED" + data[1000:3000] + data[3100:]


ROUND_TRIPS = [
    # name, old, new, the form the delta must have
    ("edited text", _text(8000, 1), _edited(_text(8000, 1)), "edit script"),
    ("same value", _text(500, 2), _text(500, 2), "unchanged"),
    ("unrelated short", b"ab", b"xyz", "replacement"),
    ("to empty", b"something", b"", "replacement"),
    ("from empty", b"", b"grown from nothing", "replacement"),
    ("binary", bytes(range(256)) * 20, bytes(range(256)) * 10 + b"\x00\xff" + bytes(range(256)) * 10, "edit script"),
]


# Each round trip with each differ, checked or plain: the summary names both, and the
# differ's bytes are the whole delta (plain) or follow the check.
DIFFERS = [
    ([], ("fast", "checked"), delta.diff_fast),
    (["--fast"], ("fast", "checked"), delta.diff_fast),
    (["--exact"], ("exact", "checked"), delta.diff),
    (["--plain"], ("fast", "plain"), delta.diff_fast),
    (["--exact", "--plain"], ("exact", "plain"), delta.diff),
]


def _differs_bytes(written, said, made):
    """The differ's delta in what diff wrote: behind the check, where the unchanged
    form is one copy of the whole old value."""
    if said[1] == "plain":
        return written == made
    return written[CHECK_BYTES:] == made or (made == b"\xf6" and written[CHECK_BYTES] == 0x00)


@pytest.mark.parametrize("options, said, differ", DIFFERS, ids=["default", "fast", "exact", "plain", "exact-plain"])
@pytest.mark.parametrize("name, old, new, form", ROUND_TRIPS, ids=[case[0] for case in ROUND_TRIPS])
def test_diff_then_patch_with_files_gives_new_back(tmp_path, name, old, new, form, options, said, differ):
    (tmp_path / "old").write_bytes(old)
    (tmp_path / "new").write_bytes(new)
    made = run("diff", *options, "old", "new", "-o", "delta", cwd=tmp_path)
    assert made.returncode == 0, made.stderr
    assert made.stdout == b""
    line = made.stderr.decode().rstrip("\n")
    match = DIFF_LINE.fullmatch(line)
    assert match, line
    written = (tmp_path / "delta").read_bytes()
    assert match.groups() == (str(len(old)), str(len(new)), str(len(written)), form, *said)
    assert _differs_bytes(written, said, bytes(differ(old, new)))

    # An existing target is replaced whole, keeping its permissions.
    (tmp_path / "out").write_bytes(b"previous content")
    os.chmod(tmp_path / "out", 0o640)
    applied = run("patch", "old", "delta", "-o", "out", cwd=tmp_path)
    assert applied.returncode == 0, applied.stderr
    assert (tmp_path / "out").read_bytes() == new
    assert stat.S_IMODE(os.stat(tmp_path / "out").st_mode) == 0o640
    assert sorted(path.name for path in tmp_path.iterdir()) == ["delta", "new", "old", "out"]


def test_standard_streams_carry_deltas_and_values(tmp_path):
    old, new = _text(6000, 3), _edited(_text(6000, 3))
    (tmp_path / "old").write_bytes(old)
    (tmp_path / "new").write_bytes(new)
    made = run("diff", "old", "new", "--quiet", cwd=tmp_path)
    assert made.returncode == 0 and made.stderr == b""
    assert made.stdout[CHECK_BYTES:] == bytes(delta.diff_fast(old, new))
    # The delta from standard input, the new value to standard output.
    applied = run("patch", "old", "-", stdin=made.stdout, cwd=tmp_path)
    assert applied.returncode == 0, applied.stderr
    assert applied.stdout == new
    # The old value from standard input works as well.
    backwards = run("diff", "-", "old", "-q", stdin=new, cwd=tmp_path)
    assert run("patch", "new", "-", stdin=backwards.stdout, cwd=tmp_path).stdout == old


MALFORMED = [
    # name, delta, the start of the message
    ("offset without length", b"\x00\x05\x00", "malformed delta 'bad'"),
    ("offset then a byte string", b"\x00\x41\x58", "malformed delta 'bad'"),
    ("length head cut short", b"\x00\x19\x01", "malformed delta 'bad'"),
    ("byte string cut short", b"\x00\x05\x45AB", "malformed delta 'bad'"),
    # A delta that would fit a longer old value: most often the wrong OLD.
    ("copy beyond the old value", b"\x00\x18\x64", "delta 'bad' does not apply to old file 'old'"),
]


@pytest.mark.parametrize("name, bad, message", MALFORMED, ids=[case[0] for case in MALFORMED])
def test_malformed_delta_fails_in_one_line_and_writes_nothing(tmp_path, name, bad, message):
    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "bad").write_bytes(bad)
    result = run("patch", "old", "bad", "-o", "out", cwd=tmp_path)
    assert result.returncode == 1
    line = one_error_line(result, "patch")
    assert line.startswith(f"quillmere-core patch: error: {message}: ")
    assert line.endswith("; usually the wrong old value was given") == ("outside" in line)
    assert not (tmp_path / "out").exists()
    # A target that already exists is left exactly as it was, with no temporary file beside it.
    (tmp_path / "out").write_bytes(b"keep me")
    assert run("patch", "old", "bad", "-o", "out", cwd=tmp_path).returncode == 1
    assert (tmp_path / "out").read_bytes() == b"keep me"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bad", "old", "out"]


REFUSED_DELTAS = [
    # name, delta, end of the message ('x' is the delta's file)
    ("empty", b"", "empty delta 'x': diff never writes one; it is probably the output of a failed command"),
    *(
        (name, bad, f"malformed delta 'x': {codes}; it is probably not a delta")
        for name, bad, codes in [
            ("junk", b"\xe0" * 1000, "1000 unimplemented CBOR codes, the first e0"),
            ("one unimplemented", b"\x00\x05\xf8", "1 unimplemented CBOR code, the first f8"),
            ("after a copy", b"\x00\x05\xe5\x41\x2c\xf3", "2 unimplemented CBOR codes, the first e5"),
            # Junk whatever the old value: said before the copy that the old value cannot hold.
            ("before a copy past the old value", b"\xe0\x00\x18\x64", "1 unimplemented CBOR code, the first e0"),
            ("after a copy past the old value", b"\x00\x18\x64\xf8", "1 unimplemented CBOR code, the first f8"),
        ]
    ),
]


@pytest.mark.parametrize("name, bad, message", REFUSED_DELTAS, ids=[case[0] for case in REFUSED_DELTAS])
@pytest.mark.parametrize("quiet", [(), ("-q",)], ids=["", "quiet"])
def test_an_empty_or_junk_delta_is_refused_in_one_line(tmp_path, name, bad, message, quiet):
    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "x").write_bytes(bad)
    to_file = run("patch", "old", "x", "-o", "out", *quiet, cwd=tmp_path)
    assert to_file.returncode == 1
    assert one_error_line(to_file, "patch").endswith(message)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["old", "x"]
    through_stdin = run("patch", "old", "-", *quiet, stdin=bad, cwd=tmp_path)
    assert through_stdin.returncode == 1
    assert one_error_line(through_stdin, "patch").endswith(message.split("'x'")[1])
    assert through_stdin.stdout == b""


@pytest.mark.parametrize("name, bad, message", REFUSED_DELTAS, ids=[case[0] for case in REFUSED_DELTAS])
def test_info_refuses_an_empty_or_junk_delta_in_the_words_of_patch(tmp_path, name, bad, message):
    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "x").write_bytes(bad)
    for args in (("x",), ("x", "--old", "old"), ("-",)):
        told = run("info", *args, stdin=bad, cwd=tmp_path)
        assert told.returncode == 1
        assert told.stdout == b""
        expected = message if args[0] == "x" else message.replace("'x'", "on standard input")
        assert one_error_line(told, "info") == f"quillmere-core info: error: {expected}"


USAGE_ERRORS = [
    (),
    ("frobnicate",),
    ("diff", "only-one"),
    ("patch",),
    ("diff", "a", "b", "--no-such-option"),
    ("dump", "--max-depth", "-1"),
    ("dump", "--max-depth", "1.5"),
    ("dump", "--max-depth", "18446744073709551616"),  # past dumps' unsigned 64-bit limit
    ("diff", "-", "-"),
    ("info",),
    ("info", "-", "--old", "-"),
    # An option of a command before the command: the tool's own parser says so.
    ("-q", "diff", "a", "b"),
]


@pytest.mark.parametrize("args", USAGE_ERRORS, ids=[" ".join(case) or "nothing" for case in USAGE_ERRORS])
def test_usage_errors_exit_2_in_one_line(tmp_path, args):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    command = args[0] if args and args[0] in ("diff", "patch", "dump", "info") else ""
    one_error_line(result, command)
    assert result.stdout == b""


def test_binary_output_is_not_written_to_a_terminal(tmp_path):
    (tmp_path / "old").write_bytes(b"abcdef")
    controller, terminal = pty.openpty()
    try:
        result = run("diff", "old", "old", cwd=tmp_path, stdout=terminal)
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert "terminal" in one_error_line(result, "diff")


@pytest.mark.parametrize("command", [("diff", "old", "old"), ("dump", "doc.json")], ids=["diff", "dump"])
def test_binary_output_is_not_written_to_a_terminal_named_with_o(tmp_path, command):
    (tmp_path / "old").write_bytes(b"abcdef")
    (tmp_path / "doc.json").write_text("[1, 2]")
    controller, terminal = pty.openpty()
    try:
        result = run(*command, "-o", os.ttyname(terminal), cwd=tmp_path)
        os.set_blocking(controller, False)
        try:
            shown = os.read(controller, 1000)
        except BlockingIOError:
            shown = b""
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert "refusing to write binary output to a terminal" in one_error_line(result, command[0])
    assert shown == b""


BAD_INPUTS = [
    # command line (files: 'old' holds 5 bytes, 'dir' is a directory), fragment of the message
    (("diff", "missing", "old"), "cannot read old file 'missing'"),
    (("patch", "old", "dir"), "cannot read delta 'dir': Is a directory"),
    (("dump", "broken.json"), "invalid JSON 'broken.json'"),
    (("dump", "huge-int.json"), "the integer 18446744073709551616 is outside the range that dump writes"),
    (("dump", "nested.json", "--max-depth", "2"), "nested in more than 2 arrays and objects (--max-depth 2): at /0/0/0"),
    (("dump", "missing.json"), "cannot read JSON 'missing.json'"),
    (("dump", "deep.json"), "JSON 'deep.json' is nested too deeply to parse"),
    (("dump", "latin1.json"), "invalid JSON 'latin1.json'"),
]


@pytest.mark.parametrize("args, message", BAD_INPUTS, ids=[" ".join(case[0]) for case in BAD_INPUTS])
def test_bad_input_exits_1_in_one_line(tmp_path, args, message):
    (tmp_path / "old").write_bytes(b"hello")
    (tmp_path / "dir").mkdir()
    (tmp_path / "broken.json").write_text('{"a": [1, 2')
    (tmp_path / "huge-int.json").write_text("[18446744073709551616]")
    (tmp_path / "nested.json").write_text("[[[1]]]")
    (tmp_path / "deep.json").write_text("[" * 100_000 + "]" * 100_000)
    (tmp_path / "latin1.json").write_bytes('["caf\u00e9"]'.encode("latin-1"))
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert message in one_error_line(result, args[0])
    assert result.stdout == b""


@pytest.mark.parametrize(
    "args, size, rule",
    [
        (("diff", "small", "big"), ENGINE_LIMIT + 1, VALUE_RULE),
        (("diff", "big", "small"), ENGINE_LIMIT + 1, VALUE_RULE),
        (("patch", "big", "small"), ENGINE_LIMIT + 1, VALUE_RULE),
        # The longest delta diff writes is a whole new value of ENGINE_LIMIT bytes
        # behind a 5-byte head: only a delta longer than that is refused.
        (("patch", "small", "big"), DELTA_LIMIT + 1, DELTA_RULE),
    ],
    ids=["diff new", "diff old", "patch old", "patch delta"],
)
def test_files_over_the_limits_are_refused_before_reading(tmp_path, args, size, rule):
    # A sparse file: its size is past the limit, but reading it would take 2 GiB.
    with open(tmp_path / "big", "wb") as big:
        big.truncate(size)
    (tmp_path / "small").write_bytes(b"abc")
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, args[0]).endswith(f"'big' is {size} bytes; {rule}")


DOCUMENT = {"a": [1, None], "b": "x"}
DUMP_CASES = [
    # options, expected output
    ((), bytes.fromhex("bf 6161 9f 01 f6 ff 6162 6178 ff")),
    (("--definite",), bytes.fromhex("a2 6161 82 01 f6 6162 6178")),
    (("--max-depth", "2"), bytes.fromhex("bf 6161 9f 01 f6 ff 6162 6178 ff")),
    (("--hex",), b"bf61619f01f6ff61626178ff\n"),
    (("--hex", "--definite", "--max-depth", "5"), b"a261618201f661626178\n"),
    (("--max-depth", "18446744073709551615"), bytes.fromhex("bf 6161 9f 01 f6 ff 6162 6178 ff")),
]


@pytest.mark.parametrize("options, expected", DUMP_CASES, ids=[" ".join(case[0]) or "default" for case in DUMP_CASES])
def test_dump_encodes_json_from_a_file_or_standard_input(tmp_path, options, expected):
    (tmp_path / "doc.json").write_text(json.dumps(DOCUMENT))
    from_stdin = run("dump", *options, "-q", stdin=json.dumps(DOCUMENT).encode())
    assert from_stdin.returncode == 0, from_stdin.stderr
    assert from_stdin.stdout == expected
    to_file = run("dump", "doc.json", *options, "-o", "doc.cbor", cwd=tmp_path)
    assert to_file.returncode == 0, to_file.stderr
    assert (tmp_path / "doc.cbor").read_bytes() == expected
    assert to_file.stderr.decode().startswith(f"dump: json {len(json.dumps(DOCUMENT))} B, cbor ")


def test_dump_agrees_with_the_module_on_a_larger_document(tmp_path):
    rng = random.Random(5)
    document = [
        {"id": index, "price": rng.uniform(-1e6, 1e6), "tags": ["t"] * rng.randrange(4), "ok": index % 3 == 0}
        for index in range(300)
    ]
    (tmp_path / "doc.json").write_text(json.dumps(document))
    for options, indefinite in (((), True), (("--definite",), False)):
        result = run("dump", "doc.json", "-q", *options, cwd=tmp_path)
        assert result.stdout == cbor.dumps(document, indefinite=indefinite)


@pytest.mark.parametrize(
    "command, expected",
    [
        ((), ["diff", "patch", "dump", "info", "bench", "Exit status"]),
        (("diff",), ["OLD", "NEW", "--output", "--exact", "--fast", "--plain"]),
        (("patch",), ["OLD", "DELTA", "--output"]),
        (("dump",), ["--definite", "--max-depth", "--hex", "--output"]),
        (("info",), ["DELTA", "--old", "hashes"]),
        (("bench",), ["--quick", "--out"]),
    ],
)
def test_help_is_there_for_every_command(command, expected):
    result = run(*command, "--help")
    assert result.returncode == 0
    text = result.stdout.decode()
    assert text.startswith(f"usage: quillmere-core{''.join(' ' + part for part in command)}")
    for word in expected:
        assert word in text


def _file_size_limit(size):
    """For a child: no file may grow past SIZE bytes (Python ignores SIGXFSZ, so a
    write past it fails with EFBIG rather than ending the process)."""
    import resource

    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


@pytest.mark.skipif(sys.platform == "win32", reason="needs setrlimit")
@pytest.mark.parametrize(
    "name, junk, limit, count",
    [
        # A literal after the junk: the module's patch alone would give "new".
        ("short", b"\xe0\x43new", 20, "1 unimplemented CBOR code"),
        # 5 MiB of junk: each byte of it would have been a diagnostic line of 27 bytes.
        ("large", b"\xe0" * (5 << 20), 1 << 20, f"{5 << 20} unimplemented CBOR codes"),
    ],
)
def test_junk_is_refused_under_a_file_size_limit_and_costs_no_temporary_disk(tmp_path, name, junk, limit, count):
    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "junk.delta").write_bytes(junk)
    (tmp_path / "tmp").mkdir()
    result = run(
        "patch", "old", "junk.delta", "-o", "out",
        cwd=tmp_path, env={"TMPDIR": str(tmp_path / "tmp")}, preexec_fn=_file_size_limit(limit),
    )  # fmt: skip
    assert result.returncode == 1
    assert one_error_line(result, "patch") == (
        f"quillmere-core patch: error: malformed delta 'junk.delta': {count}, the first e0; it is probably not a delta"
    )
    assert list((tmp_path / "tmp").iterdir()) == []
    assert sorted(path.name for path in tmp_path.iterdir()) == ["junk.delta", "old", "tmp"]


@pytest.mark.parametrize("indefinite", [False, True], ids=["definite", "indefinite"])
@pytest.mark.parametrize("document", [[["", "", 0]], {"a": 1}, [1, 2, 3], "text", [b"\x00\x05"]], ids=repr)
def test_a_cbor_file_given_as_a_delta_is_probably_not_a_delta(tmp_path, document, indefinite):
    # Whatever fault would end the walk (an offset without its length, say), the item
    # that diff never writes before it says what the file is.
    (tmp_path / "old").write_bytes(b"hello world")
    (tmp_path / "doc.cbor").write_bytes(cbor.dumps(document, indefinite=indefinite))
    result = run("patch", "old", "doc.cbor", "-o", "out", cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, "patch").endswith("which diff never writes; it is probably not a delta")
    assert not (tmp_path / "out").exists()
