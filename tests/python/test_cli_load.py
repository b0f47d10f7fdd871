"""`quillmere-core load` writes each item of a CBOR sequence as a line of JSON (JSON
Lines), or in diagnostic notation, and refuses what JSON cannot hold in one line,
leaving no output file behind; `dump --seq` writes JSON Lines back as a CBOR sequence."""

import json

import pytest
from cli_support import one_error_line, run

from quillmere_core import cbor

DOCUMENT = {
    "text": "h\u00e9llo \u2603 \U0001f600",
    "ints": [0, -1, 23, 24, -25, 2**32, 2**64 - 1, -(2**63)],
    "floats": [0.5, -0.0, 1e-300, 1.7976931348623157e308, 3.14159],
    "flags": [True, False, None],
    "empty": [[], {}, ""],
    "deep": [[[[{"a": [{"b": []}]}]]]],
}


@pytest.mark.parametrize("lengths", [[], ["--definite"]], ids=["indefinite", "definite"])
def test_load_after_dump_gives_back_the_parsed_json(tmp_path, lengths):
    source = json.dumps(DOCUMENT).encode()
    dumped = run("dump", "-", *lengths, stdin=source)
    assert dumped.returncode == 0, dumped.stderr
    (tmp_path / "doc.cbor").write_bytes(dumped.stdout)
    to_file = run("load", "doc.cbor", "-o", "back.json", "-q", cwd=tmp_path)
    piped = run("load", "-", "-q", stdin=dumped.stdout)
    assert (to_file.returncode, to_file.stderr, piped.returncode, piped.stderr) == (0, b"", 0, b"")
    assert (tmp_path / "back.json").read_bytes() == piped.stdout
    assert json.loads(piped.stdout) == json.loads(source)
    assert json.dumps(json.loads(piped.stdout)["floats"][1]) == "-0.0"


def test_undefined_and_null_are_both_written_as_null_and_help_says_so():
    result = run("load", "-", "-q", stdin=bytes([0x82, 0xF7, 0xF6]))
    assert (result.returncode, result.stdout) == (0, b"[null, null]\n")
    assert "undefined is written as null" in " ".join(run("load", "--help").stdout.decode().split())


@pytest.mark.parametrize(
    "form, expected",
    [("hex", {"b": "00ff6162", "list": ["", "2f"]}), ("base64", {"b": "AP9hYg==", "list": ["", "Lw=="]})],
)
def test_byte_strings_are_written_as_text_when_asked(form, expected):
    data = cbor.dumps({"b": b"\x00\xffab", "list": [b"", b"/"]})
    result = run("load", "-", "--bytes", form, "-q", stdin=data)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == expected


REFUSED = [
    # name, CBOR, extra arguments, exit status, the message after "quillmere-core load: error: "
    (
        "byte string",
        cbor.dumps({"a": [1, b"x"]}),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: a byte string, which JSON has no type for "
        "(give --bytes hex or --bytes base64): at /a/1",
    ),
    ("NaN", cbor.dumps([float("nan")]), [], 1, "cannot write CBOR 'in.cbor' as JSON: NaN is not a JSON number: at /0"),
    (
        "infinity in a key with a slash",
        cbor.dumps({"a/b~": float("inf")}),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: Infinity is not a JSON number: at /a~1b~0",
    ),
    ("-Infinity", cbor.dumps(float("-inf")), [], 1, "cannot write CBOR 'in.cbor' as JSON: -Infinity is not a JSON number: at the top"),
    (
        "integer key",
        cbor.dumps({"x": {1: "one"}}),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: a map key that is an integer, not text (JSON keys are text): at /x",
    ),
    (
        "array key",
        cbor.dumps({(1, 2): 3}),
        ["--bytes", "hex"],
        1,
        "cannot write CBOR 'in.cbor' as JSON: a map key that is an array, not text (JSON keys are text): at the top",
    ),
    (
        "byte string key, even with --bytes",
        cbor.dumps({b"k": 3}),
        ["--bytes", "hex"],
        1,
        "cannot write CBOR 'in.cbor' as JSON: a map key that is a byte string, not text (JSON keys are text): "
        "at the top",
    ),
    (
        "a key nested 200,000 arrays deep",
        b"\xa1" + b"\x81" * 200_000 + b"\x00\x00",
        [],
        1,
        "invalid CBOR 'in.cbor': unsupported CBOR: a map key nested deeper than 64 arrays: the array at byte 65",
    ),
    (
        "an integer beyond 64 bits",
        b"\x82\x00\xc2\x49\x01" + bytes(8),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: the integer 18446744073709551616 is outside the range that "
        "dump writes back, -2^63 to 2^64 - 1: at /1",
    ),
    (
        "a negative integer below -2^63",
        b"\xa1\x61a\x3b\x80" + bytes(7),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: the integer -9223372036854775809 is outside the range that "
        "dump writes back, -2^63 to 2^64 - 1: at /a",
    ),
    (
        "truncated last item",
        b"\x01\x82\x01",
        [],
        1,
        "invalid CBOR 'in.cbor': truncated CBOR: the array at byte 1 announces 2 items, "
        "more than the input (3 bytes) can hold",
    ),
    (
        "a break between items, with --diag",
        b"\x01\xff",
        ["--diag"],
        1,
        "invalid CBOR 'in.cbor': malformed CBOR: a break (FF) at byte 1 outside any indefinite-length item",
    ),
    (
        "a later item JSON cannot hold",
        cbor.dumps(1) + cbor.dumps([b"x"]),
        [],
        1,
        "cannot write CBOR 'in.cbor' as JSON: a byte string, which JSON has no type for "
        "(give --bytes hex or --bytes base64): at /0",
    ),
    (
        "truncated, with --diag",
        b"\x82\x01",
        ["--diag"],
        1,
        "invalid CBOR 'in.cbor': truncated CBOR: the array at byte 0 announces 2 items, "
        "more than the input (2 bytes) can hold",
    ),
    ("--bytes with --diag", b"\x01", ["--diag", "--bytes", "hex"], 2, "--bytes has no effect with --diag, which writes byte strings as h'..'"),
]


@pytest.mark.parametrize("name, data, extra, status, message", REFUSED, ids=[case[0] for case in REFUSED])
def test_load_refuses_in_one_line_and_leaves_no_output(tmp_path, name, data, extra, status, message):
    (tmp_path / "in.cbor").write_bytes(data)
    result = run("load", "in.cbor", "-o", "out.json", *extra, cwd=tmp_path)
    assert result.returncode == status
    assert one_error_line(result, "load") == f"quillmere-core load: error: {message}"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.cbor"]


def test_the_input_as_the_output_is_refused_before_it_is_replaced(tmp_path):
    (tmp_path / "in.cbor").write_bytes(b"\x01")
    result = run("load", "in.cbor", "-o", "in.cbor", cwd=tmp_path)
    assert result.returncode == 1
    assert "cannot write 'in.cbor': it is the CBOR 'in.cbor'; the output would replace it" in one_error_line(result, "load")
    assert (tmp_path / "in.cbor").read_bytes() == b"\x01"


def test_diag_writes_diagnostic_notation_of_the_core():
    data = bytes.fromhex("9f01f93e00fb3ff8000000000000424142bf6161f6ff7f6161ffff")
    result = run("load", "-", "--diag", "-q", stdin=data)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"[_ 1, 1.5_1, 1.5_3, h'4142', {_ \"a\": null}, (_ \"a\")]\n"


def test_a_value_too_deep_for_json_is_one_error_line():
    depth = 100_000
    result = run("load", "-", stdin=b"\x81" * depth + b"\x01")
    assert result.returncode == 1
    assert one_error_line(result, "load") == "quillmere-core load: error: cannot write CBOR on standard input as JSON: nested too deeply"


def test_integers_at_the_ends_of_the_range_come_back_through_dump(tmp_path):
    document = {"low": -(2**63), "high": 2**64 - 1, "big in a string": "\xc2\x3b\x80"}
    (tmp_path / "in.cbor").write_bytes(cbor.dumps(document))
    assert run("load", "in.cbor", "-o", "out.json", "-q", cwd=tmp_path).returncode == 0
    assert json.loads((tmp_path / "out.json").read_text(encoding="utf-8")) == document
    result = run("dump", "out.json", "-q", "--hex", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert cbor.loads(bytes.fromhex(result.stdout.decode("ascii"))) == document


def test_cbor_over_the_limit_is_refused_from_its_size_before_it_is_read(tmp_path):
    with open(tmp_path / "big.cbor", "wb") as sparse:
        sparse.truncate(2**30 + 1)
    result = run("load", "big.cbor", "-o", "out.json", cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, "load") == (
        "quillmere-core load: error: CBOR 'big.cbor' is 1073741825 bytes; load reads CBOR of at most 1073741824 bytes"
    )
    assert sorted(path.name for path in tmp_path.iterdir()) == ["big.cbor"]


# (name, the CBOR sequence, the JSON Lines, the diagnostic notation lines)
SEQUENCES = [
    ("empty", b"", b"", b""),
    ("one item", cbor.dumps({"a": [1, 2.5]}), b'{"a": [1, 2.5]}\n', b'{_ "a": [_ 1, 2.5_1]}\n'),
    (
        "many",
        cbor.dumps(1) + cbor.dumps("two") + cbor.dumps([None, True], indefinite=False) + cbor.dumps({}),
        b'1\n"two"\n[null, true]\n{}\n',
        b'1\n"two"\n[null, true]\n{_ }\n',
    ),
]


@pytest.mark.parametrize("name, data, lines, notation", SEQUENCES, ids=[case[0] for case in SEQUENCES])
def test_load_writes_a_line_per_item(tmp_path, name, data, lines, notation):
    (tmp_path / "in.cbor").write_bytes(data)
    for extra, expected in (([], lines), (["--diag"], notation)):
        piped = run("load", "-", "-q", *extra, stdin=data)
        to_file = run("load", "in.cbor", "-o", "out.txt", "-q", *extra, cwd=tmp_path)
        assert (piped.returncode, piped.stderr, to_file.returncode, to_file.stderr) == (0, b"", 0, b"")
        assert piped.stdout == expected
        assert (tmp_path / "out.txt").read_bytes() == expected


def test_a_stream_has_the_lines_before_a_refusal():
    data = cbor.dumps(1) + cbor.dumps(2) + b"\x9f"
    result = run("load", "-", stdin=data)
    assert result.returncode == 1 and result.stdout == b"1\n2\n"
    assert one_error_line(result, "load") == (
        "quillmere-core load: error: invalid CBOR on standard input: truncated CBOR: the input "
        "(3 bytes) ends at byte 3 where an item should start"
    )


def test_dump_seq_writes_a_cbor_sequence_that_load_reads_back(tmp_path):
    documents = [{"id": 1, "tags": ["a"]}, [], "text", 2.5, None, {"nested": {"x": [1, [2]]}}]
    lines = b"".join(json.dumps(document).encode() + b"\n" for document in documents)
    # Blank lines, and a last line without its newline, are JSON Lines too.
    source = lines.replace(b"\n", b"\n\n", 1) + b"  \r\n" + b'"last"'
    documents.append("last")
    for lengths in ([], ["--definite"]):
        dumped = run("dump", "--seq", "-", "-q", *lengths, stdin=source)
        assert (dumped.returncode, dumped.stderr) == (0, b"")
        indefinite = not lengths
        assert dumped.stdout == b"".join(cbor.dumps(d, indefinite=indefinite) for d in documents)
        back = run("load", "-", "-q", stdin=dumped.stdout)
        assert [json.loads(line) for line in back.stdout.splitlines()] == documents
    hexed = run("dump", "--seq", "--hex", "-", "-q", stdin=b"1\n[2]\n")
    assert hexed.stdout == b"01\n9f02ff\n"


def test_dump_seq_names_the_line_at_fault_and_leaves_no_output(tmp_path):
    (tmp_path / "in.jsonl").write_bytes(b'{"a": 1}\n\n[1,\n')
    result = run("dump", "--seq", "in.jsonl", "-o", "out.cbor", cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, "dump") == (
        "quillmere-core dump: error: invalid JSON 'in.jsonl' line 3: Expecting value: line 1 column 4 (char 3)"
    )
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.jsonl"]
