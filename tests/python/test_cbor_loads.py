"""cbor.loads: the value of each kind of CBOR item, the inputs it reads, and every refusal
with the byte it names."""

import math
import re
import struct

import pytest

import quillmere_core
from child_support import run_python
from value_support import same

loads = quillmere_core.cbor.loads
dumps = quillmere_core.cbor.dumps


# (CBOR in hex, the value); floats are compared by their bits, types exactly.
MAPPING = [
    ("00", 0),
    ("17", 23),
    ("1818", 24),
    ("1b ffffffffffffffff", 2**64 - 1),
    ("20", -1),
    ("3b 7fffffffffffffff", -(2**63)),
    ("3b ffffffffffffffff", -(2**64)),
    ("1a 00000001", 1),  # longer heads than needed are read too
    ("c2 49 010000000000000000", 2**64),
    ("c3 49 010000000000000000", -(2**64) - 1),
    ("c2 40", 0),
    ("d8 02 41 05", 5),  # the tag's number in a one-byte argument
    ("c2 5f 41 01 41 00 ff", 256),  # the bignum's bytes in chunks
    ("f9 3e00", 1.5),
    ("f9 8000", -0.0),
    ("fa 47c35000", 100000.0),
    ("fb 3ff199999999999a", 1.1),
    ("f9 7c00", math.inf),
    ("f9 fc00", -math.inf),
    ("40", b""),
    ("43 010203", b"\x01\x02\x03"),
    ("5f 42 0102 41 03 ff", b"\x01\x02\x03"),
    ("5f ff", b""),
    ("60", ""),
    ("62 c3a9", "\u00e9"),
    ("7f 62 6162 61 63 ff", "abc"),
    ("80", []),
    ("83 01 02 03", [1, 2, 3]),
    ("9f 01 82 02 03 ff", [1, [2, 3]]),
    ("a0", {}),
    ("a2 61 61 01 61 62 02", {"a": 1, "b": 2}),
    ("bf 61 61 01 ff", {"a": 1}),
    ("a1 82 01 02 80", {(1, 2): []}),  # an array as a key is a tuple
    ("a1 81 82 01 02 00", {((1, 2),): 0}),  # at any depth inside the key
    ("a2 01 61 61 01 61 62", {1: "b"}),  # a repeated key keeps the last value
    ("f4", False),
    ("f5", True),
    ("f6", None),
    ("f7", None),
]




@pytest.mark.parametrize("hex_text, value", MAPPING)
def test_each_kind_of_item_becomes_its_value(hex_text, value):
    assert same(value, loads(bytes.fromhex(hex_text)))


def test_a_nan_comes_back_as_a_nan():
    for hex_text in ("f97e00", "fa7fc00000", "fb7ff8000000000000", "fb7ff0000000000001"):
        assert math.isnan(loads(bytes.fromhex(hex_text)))


def float_bits(value):
    return struct.unpack(">Q", struct.pack(">d", value))[0]


def widened_nan(sign, fraction):
    # The sign and payload kept, the payload at the top of the fraction, the quiet bit set.
    return sign << 63 | 0x7FF8 << 48 | fraction


def test_every_half_nan_keeps_its_sign_and_payload():
    for sign in (0, 1):
        for payload in range(1, 1024):
            half = sign << 15 | 0x7C00 | payload
            bits = float_bits(loads(b"\xf9" + half.to_bytes(2, "big")))
            assert bits == widened_nan(sign, payload << 42), hex(half)


@pytest.mark.parametrize(
    "hex_text, bits",
    [
        ("f9 7e01", 0x7FF8040000000000),
        ("f9 7c01", 0x7FF8040000000000),  # signalling: quieted, as a widened single is
        ("fa 7ffc0000", 0x7FFF800000000000),
        ("fa ff800001", 0xFFF8000020000000),
        ("fa 7fffffff", 0x7FFFFFFFE0000000),
        ("fb 7ff0000000000001", 0x7FF0000000000001),  # a double's bits are its own
        ("fb fff8000000000abc", 0xFFF8000000000ABC),
    ],
)
def test_nan_payloads_of_every_width_are_kept(hex_text, bits):
    assert float_bits(loads(bytes.fromhex(hex_text))) == bits


@pytest.mark.parametrize(
    "wrap",
    [bytes, bytearray, memoryview, lambda data: memoryview(bytearray(data)).toreadonly()],
)
def test_any_contiguous_bytes_like_object_is_read(wrap):
    assert loads(wrap(bytes.fromhex("82 01 62 6869"))) == [1, "hi"]


def test_a_delta_result_buffer_is_read_in_place(qc):
    # A delta of unrelated values is one byte string holding the new value.
    out = qc.delta.diff(b"x" * 10, b"0123456789")
    assert loads(out) == b"0123456789"


@pytest.mark.parametrize(
    "data",
    [
        "82 01 02",
        memoryview(b"\x82\x01\x02\x03")[::2],  # not contiguous
        memoryview(struct.pack("=3I", 0x83, 1, 2)).cast("I"),  # items of 4 bytes
        None,
        [0x82, 1, 2],
    ],
    ids=["str", "strided", "item size 4", "None", "list"],
)
def test_anything_but_a_contiguous_byte_buffer_is_a_type_error(data):
    with pytest.raises(TypeError):
        loads(data)


def refusal(hex_text, **options):
    with pytest.raises(ValueError) as caught:
        loads(bytes.fromhex(hex_text), **options)
    return str(caught.value)


# (CBOR in hex, the message); every one names the byte at fault.
MALFORMED = [
    ("", "truncated CBOR: the input (0 bytes) ends at byte 0 where an item should start"),
    ("82 01", "truncated CBOR: the array at byte 0 announces 2 items, more than the input (2 bytes) can hold"),
    ("83 01 02", "truncated CBOR: the array at byte 0 announces 3 items, more than the input (3 bytes) can hold"),
    ("9f 01", "truncated CBOR: the input (2 bytes) ends at byte 2 where an item should start"),
    ("a1 01", "truncated CBOR: the map at byte 0 announces 1 pairs, more than the input (2 bytes) can hold"),
    ("1b 0000", "truncated CBOR: the head of the item at byte 0 runs past the end of the input (3 bytes)"),
    ("fb 3ff0", "truncated CBOR: the head of the item at byte 0 runs past the end of the input (3 bytes)"),
    ("d8", "truncated CBOR: the head of the item at byte 0 runs past the end of the input (1 bytes)"),
    ("81 44 0102", "truncated CBOR: the string at byte 1 announces 4 bytes, more than the input (4 bytes) holds"),
    # A length that no input holds is refused before anything is allocated for it.
    ("5b ffffffffffffffff", "truncated CBOR: the string at byte 0 announces 18446744073709551615 bytes, more than the input (9 bytes) holds"),
    ("9b ffffffffffffffff 00", "truncated CBOR: the array at byte 0 announces 18446744073709551615 items, more than the input (10 bytes) can hold"),
    ("1c", "malformed CBOR: reserved additional information in the initial byte 1C at byte 0"),
    ("81 5d", "malformed CBOR: reserved additional information in the initial byte 5D at byte 1"),
    ("fe", "malformed CBOR: reserved additional information in the initial byte FE at byte 0"),
    ("1f", "malformed CBOR: the initial byte 1F at byte 0 announces an indefinite length, which its major type does not have"),
    ("3f", "malformed CBOR: the initial byte 3F at byte 0 announces an indefinite length, which its major type does not have"),
    ("df", "malformed CBOR: the initial byte DF at byte 0 announces an indefinite length, which its major type does not have"),
    ("e0", "unsupported CBOR simple value: the initial byte E0 at byte 0"),
    ("f3", "unsupported CBOR simple value: the initial byte F3 at byte 0"),
    ("f8 10", "unsupported CBOR simple value: the initial byte F8 at byte 0"),
    ("f8 ff", "unsupported CBOR simple value: the initial byte F8 at byte 0"),
    ("c1 00", "unsupported CBOR tag 1 at byte 0 (only the bignum tags 2 and 3 are read)"),
    ("d9 d9f7 00", "unsupported CBOR tag 55799 at byte 0 (only the bignum tags 2 and 3 are read)"),
    ("c2 01", "malformed CBOR: the bignum's content at byte 1 is not a byte string"),
    ("ff", "malformed CBOR: a break (FF) at byte 0 outside any indefinite-length item"),
    ("82 01 ff", "malformed CBOR: a break (FF) at byte 2 outside any indefinite-length item"),
    ("5f 61 61 ff", "malformed CBOR: the chunk at byte 1 of an indefinite-length byte string is not a definite-length byte string"),
    ("7f 7f ff ff", "malformed CBOR: the chunk at byte 1 of an indefinite-length text string is not a definite-length text string"),
    ("7f 01 ff", "malformed CBOR: the chunk at byte 1 of an indefinite-length text string is not a definite-length text string"),
    ("a1 a0 00", "unsupported CBOR: a map used as a map key at byte 1"),
    ("a1 81 bf ff 00", "unsupported CBOR: a map used as a map key at byte 2"),
    ("bf 01 ff", "malformed CBOR: the break at byte 2 closes a map between a key and its value"),
    ("00 00", "trailing bytes: 1 after the CBOR item, from byte 1"),
    ("82 01 02 ff ff", "trailing bytes: 2 after the CBOR item, from byte 3"),
]


@pytest.mark.parametrize("hex_text, message", MALFORMED)
def test_malformed_input_is_refused_naming_the_byte(hex_text, message):
    assert refusal(hex_text) == message


def test_unsupported_simple_values_print_nothing(capfd):
    for hex_text in ("e0", "f0", "f3", "f8 20"):
        refusal(hex_text)
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "hex_text, max_depth, message",
    [
        ("81 81 00", 1, "CBOR nested deeper than max_depth 1: the item at byte 2"),
        ("a1 00 81 00", 1, "CBOR nested deeper than max_depth 1: the item at byte 3"),
        ("9f 9f 9f 00 ff ff ff", 2, "CBOR nested deeper than max_depth 2: the item at byte 3"),
    ],
)
def test_depth_over_max_depth_is_refused(hex_text, max_depth, message):
    assert refusal(hex_text, max_depth=max_depth) == message


@pytest.mark.parametrize("value", [[[]], [1, [2]], {"a": [1]}, 5])
def test_max_depth_reads_what_dumps_writes_with_the_same_limit(value):
    depth = 2
    for indefinite in (True, False):
        assert loads(dumps(value, indefinite, max_depth=depth), max_depth=depth) == value


def test_nesting_far_beyond_the_c_stack_is_read():
    depth = 200_000
    value = loads(b"\x81" * depth + b"\x00")
    for _ in range(depth):
        (value,) = value
    assert value == 0


# Counts past what the rest of the input can hold once the enclosing containers have
# one byte for each item they still await (and indefinite ones for their break).
@pytest.mark.parametrize(
    "hex_text, message",
    [
        ("82 81 00", "truncated CBOR: the array at byte 1 announces 1 items, more than the input (3 bytes) can hold"),
        ("a2 00 a1 00 00 00", "truncated CBOR: the map at byte 2 announces 1 pairs, more than the input (6 bytes) can hold"),
        ("9f 83 00 00 ff", "truncated CBOR: the array at byte 1 announces 3 items, more than the input (5 bytes) can hold"),
    ],
)
def test_a_count_leaves_the_enclosing_containers_their_bytes(hex_text, message):
    assert refusal(hex_text) == message


# Definite containers longer than what is made for them at once grow as items arrive.
@pytest.mark.parametrize(
    "value",
    [list(range(100_000)), {str(i): i for i in range(70_000)}, [list(range(70_000)), 1, {"a": [2] * 70_000}]],
    ids=["array", "map", "nested"],
)
def test_long_definite_containers_are_read_whole(value):
    assert loads(dumps(value, indefinite=False)) == value
    assert loads(dumps(value)) == value


def nested_tuple(depth):
    value = 0
    for _ in range(depth):
        value = (value,)
    return value


# Keys are hashed recursively by the interpreter: arrays in a key nest at most 64 deep,
# wherever the map lies; the values beside them keep any depth.
@pytest.mark.parametrize(
    "data, value",
    [
        (b"\xa1" + b"\x81" * 64 + b"\x00\x00", {nested_tuple(64): 0}),
        (b"\xa1" + b"\x9f" * 64 + b"\x00" + b"\xff" * 64 + b"\x00", {nested_tuple(64): 0}),
        (b"\xa2" + (b"\x81" * 64 + b"\x00\x00") * 2, {nested_tuple(64): 0}),
        (b"\xa1\x00" + b"\x81" * 1000 + b"\x00", None),
    ],
    ids=["definite", "indefinite", "two keys", "deep value"],
)
def test_keys_up_to_64_arrays_deep_are_read(data, value):
    result = loads(data)
    if value is not None:
        assert result == value


@pytest.mark.parametrize(
    "data, offset",
    [
        (b"\xa1" + b"\x81" * 65 + b"\x00\x00", 65),
        (b"\x81" * 1000 + b"\xa1" + b"\x9f" * 65 + b"\x00" + b"\xff" * 65 + b"\x00", 1065),
        (b"\xa2\x00\x00" + b"\x81" * 65 + b"\x00\x00", 67),
    ],
    ids=["definite", "indefinite in a deep value", "second key"],
)
def test_keys_deeper_than_64_arrays_are_refused(data, offset):
    message = f"unsupported CBOR: a map key nested deeper than 64 arrays: the array at byte {offset}"
    with pytest.raises(ValueError) as refused:
        loads(data)
    assert str(refused.value) == message


def test_a_key_nested_200000_deep_is_refused_without_crashing():
    # In a child: the interpreter's recursive hash would otherwise end the test run.
    code = (
        "from quillmere_core.cbor import loads\n"
        "try:\n"
        "    loads(b'\\xa1' + b'\\x81' * 200000 + b'\\x00\\x00')\n"
        "except ValueError as error:\n"
        "    print(error)\n"
    )
    assert run_python(code) == [
        "unsupported CBOR: a map key nested deeper than 64 arrays: the array at byte 65"
    ]


@pytest.mark.parametrize(
    "str_errors, text", [("replace", "a\ufffdb"), ("surrogateescape", "a\udcffb")]
)
def test_text_that_is_not_utf8_follows_str_errors(str_errors, text):
    assert loads(bytes.fromhex("63 61ff62"), str_errors=str_errors) == text


def test_text_that_is_not_utf8_is_refused_where_it_breaks():
    message = refusal("82 00 63 61ff62")
    assert message == "invalid UTF-8 in the text string at byte 2: invalid start byte at byte 4"


def test_a_bytearray_that_dumps_wrote_as_text_comes_back_by_str_errors():
    data = dumps(bytearray(b"\xff"))
    assert loads(data, str_errors="surrogateescape") == "\udcff"


@pytest.mark.parametrize(
    "str_errors, error, message",
    [
        ("ignore", ValueError, "'strict', 'replace' or 'surrogateescape', not 'ignore'"),
        ("strict\x00ignore", ValueError, "'surrogateescape', not 'strict\\x00ignore'"),
        (b"strict", TypeError, "str_errors=b'strict'"),
        (None, TypeError, "str_errors=None"),
    ],
    ids=["unknown", "NUL inside", "bytes", "None"],
)
def test_an_unknown_str_errors_is_refused_quoted_whole(str_errors, error, message):
    with pytest.raises(error) as refused:
        loads(b"\x00", str_errors=str_errors)
    assert str(refused.value).endswith(message)


def test_a_released_memoryview_is_named_released():
    view = memoryview(b"\x00")
    view.release()
    with pytest.raises(ValueError, match=r"^loads\(\) cannot read a released memoryview$"):
        loads(view)
    with pytest.raises(ValueError, match=r"^_diagnose\(\) cannot read a released memoryview$"):
        quillmere_core.cbor._diagnose(view)


def test_the_input_is_released_after_the_call_even_a_refused_one():
    # A bytearray cannot be resized while an export of its buffer is alive.
    data = bytearray(b"\x83\x01\x02\x03")
    assert loads(data) == [1, 2, 3]
    data.extend(b"\x00")
    with pytest.raises(ValueError, match="trailing bytes"):
        loads(data)
    data.extend(b"\x00")
