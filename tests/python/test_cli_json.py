"""`quillmere-core dump` reads strict JSON and names the place of the first fault."""

import json

import pytest
from cli_support import one_error_line, run

from quillmere_core import cbor

REFUSED = [
    # name, document, the message after "quillmere-core dump: error: "
    ("NaN", b'[1, 2.5, "NaN", {"a": NaN}]', "invalid JSON 'doc.json': NaN is not a JSON number: line 1 column 23 (char 22)"),
    ("Infinity", b'{"x":\n  [Infinity]}', "invalid JSON 'doc.json': Infinity is not a JSON number: line 2 column 4 (char 9)"),
    ("-Infinity", b"[1,\n 2,\n  -Infinity]", "invalid JSON 'doc.json': -Infinity is not a JSON number: line 3 column 3 (char 10)"),
    (
        "overflow",
        b'{"x": 1e400}',
        "invalid JSON 'doc.json': the number 1e400 is beyond the range of a double (it would be inf): "
        "line 1 column 7 (char 6)",
    ),
    (
        "negative overflow after valid floats",
        b"[1e-400, 2.5e10, -1.8e308]",
        "invalid JSON 'doc.json': the number -1.8e308 is beyond the range of a double (it would be -inf): "
        "line 1 column 18 (char 17)",
    ),
    (
        "overflow by digits",
        b"[" + b"9" * 400 + b".5]",
        "invalid JSON 'doc.json': the number 9999999999...99999999.5 is beyond the range of a double "
        "(it would be inf): line 1 column 2 (char 1)",
    ),
    (
        "lone high surrogate",
        b'["ok",\n "x\\ud800y"]',
        "cannot encode JSON 'doc.json': a string holds the lone surrogate \\ud800, which UTF-8 cannot "
        "carry: line 2 column 4 (char 10)",
    ),
    (
        "lone low surrogate in a key",
        b'{"\\udc00": 1}',
        "cannot encode JSON 'doc.json': a string holds the lone surrogate \\udc00, which UTF-8 cannot "
        "carry: line 1 column 3 (char 2)",
    ),
    (
        "high surrogate before a non-surrogate escape",
        b'["\\uD83D\\u0041"]',
        "cannot encode JSON 'doc.json': a string holds the lone surrogate \\uD83D, which UTF-8 cannot "
        "carry: line 1 column 3 (char 2)",
    ),
    # The first fault in the document is the one named.
    ("NaN before a surrogate", b'[NaN, "\\ud800"]', "invalid JSON 'doc.json': NaN is not a JSON number: line 1 column 2 (char 1)"),
    (
        "surrogate before NaN",
        b'["\\ud800", NaN]',
        "cannot encode JSON 'doc.json': a string holds the lone surrogate \\ud800, which UTF-8 cannot "
        "carry: line 1 column 3 (char 2)",
    ),
    (
        "encoded surrogate",
        b'[1,\n"\xed\xa0\x80"]',
        "invalid JSON 'doc.json': not valid UTF-8 (invalid continuation byte): line 2 column 2 (byte 5)",
    ),
    (
        "integer of 5000 digits",
        b"[1,\n " + b"7" * 5000 + b"]",
        "invalid JSON 'doc.json': an integer of 5000 digits is beyond any CBOR integer: line 2 column 2 (char 5)",
    ),
    ("syntax", b'{"a": [1, 2', "invalid JSON 'doc.json': Expecting ',' delimiter: line 1 column 12 (char 11)"),
]


@pytest.mark.parametrize("name, document, message", REFUSED, ids=[case[0] for case in REFUSED])
def test_dump_refuses_what_is_not_strict_json_and_says_where(tmp_path, name, document, message):
    (tmp_path / "doc.json").write_bytes(document)
    result = run("dump", "doc.json", "-o", "out.cbor", cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, "dump") == f"quillmere-core dump: error: {message}"
    assert not (tmp_path / "out.cbor").exists()


ACCEPTED = [
    # name, document: each is JSON that Python reads as the value encoded
    ("surrogate pair", '["\\ud83d\\ude00", "\\uD83D\\uDE00"]'),
    ("escaped backslash before u", '["\\\\ud800", "a\\\\\\\\udc00"]'),
    ("NaN and Infinity as text", '{"NaN": "Infinity", "x": "-Infinity 1e400"}'),
    ("largest double and underflow", "[1.7976931348623157e308, -1.7976931348623157e+308, 1e-400, 5e-324]"),
    ("exponents of 100 and more", "[1e100, 1E+0200, 2.5e-300, 123e-150]"),
    ("long integer part with a negative exponent", "[" + "1" * 320 + "e-300]"),
]


@pytest.mark.parametrize("name, document", ACCEPTED, ids=[case[0] for case in ACCEPTED])
def test_dump_takes_strict_json_near_the_limits(name, document):
    result = run("dump", "-q", stdin=document.encode())
    assert result.returncode == 0, result.stderr
    assert result.stdout == cbor.dumps(json.loads(document))


def test_dump_reads_utf16_with_the_same_checks():
    result = run("dump", "-q", stdin='["é", 1.5]'.encode("utf-16"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == cbor.dumps(["é", 1.5])
    refused = run("dump", "-q", stdin='[1,\n NaN]'.encode("utf-16"))
    assert one_error_line(refused, "dump").endswith("NaN is not a JSON number: line 2 column 2 (char 5)")


# What dumps refuses in the parsed document: one line in the tool's words, with the
# JSON pointer of the first fault.
ENCODING_REFUSED = [
    (
        "integer above 2^64 - 1",
        b'{"a": [1, 18446744073709551615, 18446744073709551616]}',
        [],
        "the integer 18446744073709551616 is outside the range that dump writes, -2^63 to 2^64 - 1: at /a/2",
    ),
    (
        "integer below -2^63",
        b"[-9223372036854775808, -9223372036854775809]",
        [],
        "the integer -9223372036854775809 is outside the range that dump writes, -2^63 to 2^64 - 1: at /1",
    ),
    (
        "deeper than --max-depth",
        b'{"x": [[]], "y/": [[1]]}',
        ["--max-depth", "2"],
        "nested in more than 2 arrays and objects (--max-depth 2): at /y~1/0/0",
    ),
    ("a scalar under --max-depth 1", b"[1, [2]]", ["--max-depth", "1"], "nested in more than 1 arrays and objects (--max-depth 1): at /1/0"),
]


@pytest.mark.parametrize("name, document, extra, message", ENCODING_REFUSED, ids=[case[0] for case in ENCODING_REFUSED])
def test_dump_names_what_cbor_cannot_hold_and_where(tmp_path, name, document, extra, message):
    (tmp_path / "doc.json").write_bytes(document)
    result = run("dump", "doc.json", "-o", "out.cbor", *extra, cwd=tmp_path)
    assert result.returncode == 1
    assert one_error_line(result, "dump") == f"quillmere-core dump: error: cannot encode JSON 'doc.json': {message}"
    assert not (tmp_path / "out.cbor").exists()
