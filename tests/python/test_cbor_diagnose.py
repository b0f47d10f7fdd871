"""cbor._diagnose: the diagnostic notation of one CBOR item, written by the module's core
over the walk that loads uses (the standard's examples are in test_cbor_standard_examples)."""

import pytest

import quillmere_core

cbor = quillmere_core.cbor
diagnose = cbor._diagnose


@pytest.mark.parametrize(
    "hex_text, notation",
    [
        ("5f ff", "''_"),
        ("7f ff", '""_'),
        ("bf ff", "{_ }"),
        ("7f 61 61 60 ff", '(_ "a", "")'),
        ("63 0a 09 7f", '"\\u000a\\u0009\x7f"'),  # control bytes escaped
        ("62 61 ff", '"a\\xff"'),  # bytes that are not UTF-8 stay visible
        ("82 c2 41 01 c3 40", "[2(h'01'), 3(h'')]"),
        ("c2 5f 41 01 ff", "2((_ h'01'))"),
        ("a1 82 01 f9 3c00 f7", "{[1, 1.0_1]: undefined}"),
        ("a2 00 01 00 02", "{0: 1, 0: 2}"),  # every pair is shown, repeated keys too
        ("1a 00000001", "1"),
        ("fa 3fc00000", "1.5_2"),  # the width as written, not the shortest
        ("fb 3ff8000000000000", "1.5_3"),
    ],
)
def test_notation(hex_text, notation):
    assert diagnose(bytes.fromhex(hex_text)) == notation


def test_what_dumps_writes_reads_back_in_both_modes():
    value = {"a": [1, -2.5, b"\x00"], "b": None}
    assert diagnose(cbor.dumps(value)) == "{_ \"a\": [_ 1, -2.5_1, h'00'], \"b\": null}"
    assert diagnose(cbor.dumps(value, False)) == "{\"a\": [1, -2.5_1, h'00'], \"b\": null}"


@pytest.mark.parametrize("hex_text", ["", "82 01", "ff", "c1 00", "e0", "00 00", "a1 a0 00"])
def test_refuses_what_loads_refuses_with_the_same_message(hex_text):
    data = bytes.fromhex(hex_text)
    with pytest.raises(ValueError) as by_loads:
        cbor.loads(data)
    with pytest.raises(ValueError) as by_diagnose:
        diagnose(data)
    assert str(by_diagnose.value) == str(by_loads.value)


def test_nesting_far_beyond_the_c_stack_is_written():
    depth = 100_000
    assert diagnose(b"\x9f" * depth + b"\xff" * depth) == "[_ " * depth + "]" * depth
