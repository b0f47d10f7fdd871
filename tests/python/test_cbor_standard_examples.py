"""The CBOR standard's table of examples (RFC 8949, Appendix A), read by cbor.loads and written
in diagnostic notation by cbor._diagnose: the items our mapping holds decode to their values,
the rest (tags other than the bignums, simple values other than false, true, null and
undefined) are refused by both."""

import math

import pytest

import quillmere_core
from value_support import same

loads = quillmere_core.cbor.loads
diagnose = quillmere_core.cbor._diagnose

REFUSED = object()
inf = math.inf
nan = math.nan

# (CBOR in hex, the value, our diagnostic notation: floats carry their width)
EXAMPLES = [
    ("00", 0, "0"),
    ("01", 1, "1"),
    ("0a", 10, "10"),
    ("17", 23, "23"),
    ("1818", 24, "24"),
    ("1819", 25, "25"),
    ("1864", 100, "100"),
    ("1903e8", 1000, "1000"),
    ("1a000f4240", 1000000, "1000000"),
    ("1b000000e8d4a51000", 1000000000000, "1000000000000"),
    ("1bffffffffffffffff", 18446744073709551615, "18446744073709551615"),
    ("c249010000000000000000", 18446744073709551616, "2(h'010000000000000000')"),
    ("3bffffffffffffffff", -18446744073709551616, "-18446744073709551616"),
    ("c349010000000000000000", -18446744073709551617, "3(h'010000000000000000')"),
    ("20", -1, "-1"),
    ("29", -10, "-10"),
    ("3863", -100, "-100"),
    ("3903e7", -1000, "-1000"),
    ("f90000", 0.0, "0.0_1"),
    ("f98000", -0.0, "-0.0_1"),
    ("f93c00", 1.0, "1.0_1"),
    ("fb3ff199999999999a", 1.1, "1.1_3"),
    ("f93e00", 1.5, "1.5_1"),
    ("f97bff", 65504.0, "65504.0_1"),
    ("fa47c35000", 100000.0, "100000.0_2"),
    ("fa7f7fffff", 3.4028234663852886e38, "3.4028234663852886e+38_2"),
    ("fb7e37e43c8800759c", 1.0e300, "1.0e+300_3"),
    ("f90001", 5.960464477539063e-8, "5.960464477539063e-8_1"),
    ("f90400", 0.00006103515625, "6.103515625e-5_1"),
    ("f9c400", -4.0, "-4.0_1"),
    ("fbc010666666666666", -4.1, "-4.1_3"),
    ("f97c00", inf, "Infinity_1"),
    ("f97e00", nan, "NaN_1"),
    ("f9fc00", -inf, "-Infinity_1"),
    ("fa7f800000", inf, "Infinity_2"),
    ("fa7fc00000", nan, "NaN_2"),
    ("faff800000", -inf, "-Infinity_2"),
    ("fb7ff0000000000000", inf, "Infinity_3"),
    ("fb7ff8000000000000", nan, "NaN_3"),
    ("fbfff0000000000000", -inf, "-Infinity_3"),
    ("f4", False, "false"),
    ("f5", True, "true"),
    ("f6", None, "null"),
    ("f7", None, "undefined"),
    ("f0", REFUSED, None),
    ("f8ff", REFUSED, None),
    ("c074323031332d30332d32315432303a30343a30305a", REFUSED, None),
    ("c11a514b67b0", REFUSED, None),
    ("c1fb41d452d9ec200000", REFUSED, None),
    ("d74401020304", REFUSED, None),
    ("d818456449455446", REFUSED, None),
    ("d82076687474703a2f2f7777772e6578616d706c652e636f6d", REFUSED, None),
    ("40", b"", "h''"),
    ("4401020304", b"\x01\x02\x03\x04", "h'01020304'"),
    ("60", "", '""'),
    ("6161", "a", '"a"'),
    ("6449455446", "IETF", '"IETF"'),
    ("62225c", '"\\', '"\\"\\\\"'),
    ("62c3bc", "\u00fc", '"\u00fc"'),
    ("63e6b0b4", "\u6c34", '"\u6c34"'),
    ("64f0908591", "\U00010151", '"\U00010151"'),
    ("80", [], "[]"),
    ("83010203", [1, 2, 3], "[1, 2, 3]"),
    ("8301820203820405", [1, [2, 3], [4, 5]], "[1, [2, 3], [4, 5]]"),
    (
        "98190102030405060708090a0b0c0d0e0f101112131415161718181819",
        list(range(1, 26)),
        "[" + ", ".join(map(str, range(1, 26))) + "]",
    ),
    ("a0", {}, "{}"),
    ("a201020304", {1: 2, 3: 4}, "{1: 2, 3: 4}"),
    ("a26161016162820203", {"a": 1, "b": [2, 3]}, '{"a": 1, "b": [2, 3]}'),
    ("826161a161626163", ["a", {"b": "c"}], '["a", {"b": "c"}]'),
    (
        "a56161614161626142616361436164614461656145",
        {"a": "A", "b": "B", "c": "C", "d": "D", "e": "E"},
        '{"a": "A", "b": "B", "c": "C", "d": "D", "e": "E"}',
    ),
    ("5f42010243030405ff", b"\x01\x02\x03\x04\x05", "(_ h'0102', h'030405')"),
    ("7f657374726561646d696e67ff", "streaming", '(_ "strea", "ming")'),
    ("9fff", [], "[_ ]"),
    ("9f018202039f0405ffff", [1, [2, 3], [4, 5]], "[_ 1, [2, 3], [_ 4, 5]]"),
    ("9f01820203820405ff", [1, [2, 3], [4, 5]], "[_ 1, [2, 3], [4, 5]]"),
    ("83018202039f0405ff", [1, [2, 3], [4, 5]], "[1, [2, 3], [_ 4, 5]]"),
    ("83019f0203ff820405", [1, [2, 3], [4, 5]], "[1, [_ 2, 3], [4, 5]]"),
    (
        "9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff",
        list(range(1, 26)),
        "[_ " + ", ".join(map(str, range(1, 26))) + "]",
    ),
    ("bf61610161629f0203ffff", {"a": 1, "b": [2, 3]}, '{_ "a": 1, "b": [_ 2, 3]}'),
    ("826161bf61626163ff", ["a", {"b": "c"}], '["a", {_ "b": "c"}]'),
    ("bf6346756ef563416d7421ff", {"Fun": True, "Amt": -2}, '{_ "Fun": true, "Amt": -2}'),
]




@pytest.mark.parametrize("hex_text, value, notation", EXAMPLES, ids=[e[0][:24] for e in EXAMPLES])
def test_standard_example(hex_text, value, notation):
    data = bytes.fromhex(hex_text)
    if value is REFUSED:
        with pytest.raises(ValueError, match="unsupported CBOR"):
            loads(data)
        with pytest.raises(ValueError, match="unsupported CBOR"):
            diagnose(data)
        return
    assert same(value, loads(data))
    assert diagnose(data) == notation
