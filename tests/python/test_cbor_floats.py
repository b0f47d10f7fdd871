"""Floats through cbor.dumps: the shortest width that keeps the value, at any position."""

import math

import pytest

import quillmere_core

dumps = quillmere_core.cbor.dumps


class Real(float):
    pass


FLOATS = [
    (0.0, "f90000"),
    (-0.0, "f98000"),
    (1.0, "f93c00"),
    (1.5, "f93e00"),
    (0.5, "f93800"),
    (-2.0, "f9c000"),
    (5.5, "f94580"),
    (1.0009765625, "f93c01"),
    (1.00048828125, "fa3f801000"),
    (65504.0, "f97bff"),
    (-65504.0, "f9fbff"),
    (65536.0, "fa47800000"),
    (100000.0, "fa47c35000"),
    (2.0**-14, "f90400"),
    (2.0**-24, "fa33800000"),
    (2.0**-149, "fa00000001"),
    (3.4028234663852886e38, "fa7f7fffff"),
    (0.1, "fb3fb999999999999a"),
    (1.1, "fb3ff199999999999a"),
    (1e300, "fb7e37e43c8800759c"),
    (math.nan, "f97e00"),
    (-math.nan, "f97e00"),
    (math.inf, "f97c00"),
    (-math.inf, "f9fc00"),
    (Real(1.0), "f93c00"),
    (Real(0.1), "fb3fb999999999999a"),
]


@pytest.mark.parametrize(("value", "expected"), FLOATS, ids=repr)
def test_float_bytes(value, expected):
    assert dumps(value).hex() == expected
    assert dumps(value, False, 2).hex() == expected
    assert dumps([value, value]).hex() == "9f" + expected * 2 + "ff"
    assert dumps({"f": value}, indefinite=False).hex() == "a16166" + expected
    assert dumps({value: None}, indefinite=False).hex() == "a1" + expected + "f6"


def test_float_run_between_other_items():
    values = [i / 7 for i in range(2000)] + [2.0**k for k in range(-30, 30)]
    mixed = [item for value in values for item in (value, "s", 7)]
    expected = b"".join(dumps(value) + b"\x61s\x07" for value in values)
    assert dumps(mixed, indefinite=False) == b"\x99" + len(mixed).to_bytes(2, "big") + expected


@pytest.mark.parametrize("lead", range(0, 12))
def test_floats_across_every_growth_of_the_output(lead):
    # A leading string of 1 to 12 bytes shifts where each float falls against the
    # points where the output outgrows its first buffer and then doubles.
    table = [(value, bytes.fromhex(expected)) for value, expected in FLOATS if value == value]
    values = [table[i % len(table)][0] for i in range(40_000)]
    expected = b"".join(table[i % len(table)][1] for i in range(40_000))
    text = "x" * lead
    head = bytes([0x60 + lead]) + text.encode()
    encoded = dumps([text] + values, indefinite=False)
    assert encoded == b"\x99" + (40_001).to_bytes(2, "big") + head + expected
