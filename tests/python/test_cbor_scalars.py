"""cbor.dumps on scalar values: the bytes, the accepted forms, the errors and their texts."""

import enum

import pytest

import quillmere_core

dumps = quillmere_core.cbor.dumps

OUT_OF_RANGE = "dumps received an integer out of range for both int64_t and uint64_t"
CAST_MESSAGE = (
    "Unable to cast Python instance to C++ type "
    "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
)
MODES = [
    {},
    {"indefinite": False},
    {"max_depth": 1},
    {"indefinite": False, "max_depth": 3},
]


class Color(enum.IntEnum):
    RED = 7


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    def __int__(self):
        return 3


class BoolOnly:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


class FloatOnly:
    def __float__(self):
        return 1.0


class RaisingBool:
    def __bool__(self):
        raise ValueError("no truth")


class Integer(int):
    pass


class Text(str):
    pass


class Blob(bytes):
    pass


class NeverEqual(int):
    def __eq__(self, other):
        return False

    __hash__ = int.__hash__


SCALARS = [
    (None, "f6"),
    (True, "f5"),
    (False, "f4"),
    (0, "00"),
    (23, "17"),
    (24, "1818"),
    (255, "18ff"),
    (256, "190100"),
    (65535, "19ffff"),
    (65536, "1a00010000"),
    (4294967295, "1affffffff"),
    (4294967296, "1b0000000100000000"),
    (2**63 - 1, "1b7fffffffffffffff"),
    (2**63, "1b8000000000000000"),
    (18446744073709551615, "1bffffffffffffffff"),
    (-1, "20"),
    (-24, "37"),
    (-25, "3818"),
    (-256, "38ff"),
    (-257, "390100"),
    (-(2**32), "3affffffff"),
    (-(2**32) - 1, "3b0000000100000000"),
    (-9223372036854775808, "3b7fffffffffffffff"),
    (b"", "40"),
    (b"\x01\x02", "420102"),
    (b"x" * 24, "5818" + "78" * 24),
    ("", "60"),
    ("a", "6161"),
    ("\u00e9", "62c3a9"),
    ("\U0001f600", "64f09f9880"),
    ("z" * 23, "77" + "7a" * 23),
    ("z" * 24, "7818" + "7a" * 24),
    (bytearray(b"ab"), "626162"),
    (bytearray(b"\xff"), "61ff"),
    (bytearray(), "60"),
    (Color.RED, "07"),
    (Integer(-300), "39012b"),
    (Text("ab"), "626162"),
    (Blob(b"ab"), "426162"),
    (IndexOnly(5), "05"),
    (IndexOnly(-5), "24"),
    (IndexOnly(2**64 - 1), "1bffffffffffffffff"),
    (IntOnly(), "03"),
    (BoolOnly(True), "f5"),
    (BoolOnly(False), "f4"),
    (1j, "f5"),
    (0j, "f4"),
]


@pytest.mark.parametrize("mode", MODES, ids=str)
@pytest.mark.parametrize(("value", "expected"), SCALARS, ids=repr)
def test_scalar_bytes(value, expected, mode):
    assert dumps(value, **mode).hex() == expected
    # The same value inside a container goes through the item conversion.
    if mode.get("indefinite", True):
        assert dumps([value], **mode).hex() == "9f" + expected + "ff"
    else:
        assert dumps([value], **mode).hex() == "81" + expected


def test_long_strings_keep_every_byte():
    for length in (255, 256, 4095, 4096, 4097, 16383, 16384, 65535, 65536, 100000):
        text = "".join(chr(97 + i % 26) for i in range(length))
        head = dumps(length)  # the same head as an unsigned integer, major type 0
        assert dumps(text) == bytes([head[0] | 0x60]) + head[1:] + text.encode()
        assert dumps(text.encode()) == bytes([head[0] | 0x40]) + head[1:] + text.encode()


class StrFails(int):
    def __str__(self):
        raise ValueError("x" * 100)


class StrText(int):
    def __new__(cls, value, text):
        self = super().__new__(cls, value)
        self.text = text
        return self

    def __str__(self):
        return self.text


OUT_OF_RANGE_CASES = [
    (18446744073709551616, "18446744073709551616"),
    (-9223372036854775809, "-9223372036854775809"),
    (10**50, "1" + "0" * 39),
    (-(10**50), "-" + "1" + "0" * 38),
    (NeverEqual(5), "5"),
    (NeverEqual(-5), "-5"),
    (StrFails(2**64), "failed with ValueError: " + "x" * 16),
    (10**5000, "failed with ValueError: Exceeds the limi"),
    # The excerpt is cut at 40 bytes, backed up to the last whole UTF-8 character.
    (StrText(2**64, "a" + "\u00e9" * 30), "a" + "\u00e9" * 19),
    (StrText(2**64, "\u20ac" * 20), "\u20ac" * 13),
    (StrText(2**64, "\U0001f600" * 20), "\U0001f600" * 10),
    (StrText(2**64, "b" * 39 + "\u00e9"), "b" * 39),
    (StrText(2**64, "b" * 38 + "\u00e9"), "b" * 38 + "\u00e9"),
    (StrText(2**64, "\ud800"), "failed with UnicodeEncodeError: 'utf-8' "),
]


@pytest.mark.parametrize(("value", "excerpt"), OUT_OF_RANGE_CASES, ids=lambda case: type(case).__name__)
@pytest.mark.parametrize("nested", [False, True])
def test_out_of_range_integers_quote_an_excerpt(value, excerpt, nested):
    with pytest.raises(RuntimeError) as raised:
        dumps([value] if nested else value)
    assert str(raised.value) == OUT_OF_RANGE + excerpt
    assert len(excerpt.encode()) <= 40


@pytest.mark.parametrize("value", ["\ud800", "ok\udfff", Text("\ud800")], ids=repr)
@pytest.mark.parametrize("wrap", [lambda v: v, lambda v: [v], lambda v: {v: 1}, lambda v: {"k": v}])
def test_string_without_utf8_form_is_a_cast_error(value, wrap):
    with pytest.raises(RuntimeError) as raised:
        dumps(wrap(value))
    assert str(raised.value) == CAST_MESSAGE


@pytest.mark.parametrize(
    "value",
    [object(), FloatOnly(), RaisingBool(), IndexOnly(2**64), IndexOnly(-(2**63) - 1), {1, 2}],
    ids=repr,
)
def test_unconvertible_values(value):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        dumps(value)
    with pytest.raises(RuntimeError) as raised:
        dumps([value])
    assert str(raised.value) == CAST_MESSAGE


@pytest.mark.parametrize(
    ("call", "expected"),
    [
        (lambda: dumps([1]), "9f01ff"),
        (lambda: dumps([1], False), "8101"),
        (lambda: dumps([1], None), "8101"),
        (lambda: dumps([1], 0), "8101"),
        (lambda: dumps([1], BoolOnly(False)), "8101"),
        (lambda: dumps([1], 2), "9f01ff"),
        (lambda: dumps(value=[1], max_depth=3), "9f01ff"),
        (lambda: dumps([1], indefinite=False, max_depth=0), "8101"),
        (lambda: dumps([1], True, 18446744073709551615), "9f01ff"),
        (lambda: dumps([1], True, IndexOnly(1)), "9f01ff"),
        (lambda: dumps(max_depth=1, indefinite=False, value=[1]), "8101"),
    ],
)
def test_argument_forms(call, expected):
    assert call().hex() == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: dumps(),
        lambda: dumps(1, max_depth=-1),
        lambda: dumps(1, max_depth=1.0),
        lambda: dumps(1, max_depth=18446744073709551616),
        lambda: dumps(1, indefinite="yes"),
        lambda: dumps(1, True, 0, 0),
        lambda: dumps(1, depth=1),
    ],
)
def test_bad_arguments_are_type_errors(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_docstring_is_the_signature_then_the_text():
    assert dumps.__doc__ == (
        "dumps(value: Union[bool, float, int, list, tuple, dict, bytes, str, None, bool, int, int,"
        " str], indefinite: bool = True, max_depth: int = 0) -> bytes\n\n"
        "\n        Dump a Python object to cbor\n        \n"
    )
