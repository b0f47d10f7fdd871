"""cbor.dumps on lists, tuples and dicts: heads in both modes, order, depth limit, item errors."""

import collections

import cbor2
import pytest

import quillmere_core

dumps = quillmere_core.cbor.dumps

CAST_MESSAGE = (
    "Unable to cast Python instance to C++ type "
    "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
)
OUT_OF_RANGE = "dumps received an integer out of range for both int64_t and uint64_t"


class Items(list):
    pass


class Pairs(dict):
    def __iter__(self):
        # Not used by the encoder: it walks the dict's own storage.
        return iter(reversed(list(super().__iter__())))


CONTAINERS = [
    ([], "9fff", "80"),
    ((), "9fff", "80"),
    ([1, 2], "9f0102ff", "820102"),
    ((1,), "9f01ff", "8101"),
    ({}, "bfff", "a0"),
    ({"a": 1}, "bf616101ff", "a1616101"),
    ([[1], {}], "9f9f01ffbfffff", "828101a0"),
    ({"k": [True, None]}, "bf616b9ff5f6ffff", "a1616b82f5f6"),
    (["ab"], "9f626162ff", "81626162"),
    ({1: b"x", (2,): None}, "bf0141789f02fff6ff", "a20141788102f6"),
    (list(range(24)), "9f" + bytes(range(24)).hex() + "ff", "9818" + bytes(range(24)).hex()),
    ({"b": 1, "a": 2}, "bf616201616102ff", "a2616201616102"),
    ({None: [], b"": (), -1: {}}, "bff69fff409fff20bfffff", "a3f680408020a0"),
    (Items([1, [2]]), "9f019f02ffff", "82018102"),
    (Pairs(b=1, a=2), "bf616201616102ff", "a2616201616102"),
    (collections.OrderedDict([("z", 0), ("y", 1)]), "bf617a00617901ff", "a2617a00617901"),
    ([bytearray(b"q")], "9f6171ff", "816171"),
]


@pytest.mark.parametrize(("value", "indefinite", "definite"), CONTAINERS, ids=repr)
def test_container_bytes(value, indefinite, definite):
    assert dumps(value).hex() == indefinite
    assert dumps(value, indefinite=False).hex() == definite
    assert dumps(value, True, 100).hex() == indefinite
    assert dumps(value, False, 100).hex() == definite


@pytest.mark.parametrize(
    ("count", "head"),
    [(23, "97"), (24, "9818"), (255, "98ff"), (256, "990100"), (65536, "9a00010000")],
)
def test_definite_heads_carry_the_count(count, head):
    assert dumps([0] * count, indefinite=False) == bytes.fromhex(head) + bytes(count)
    assert dumps(tuple([None] * count), indefinite=False) == bytes.fromhex(head) + b"\xf6" * count
    mapping = {i: None for i in range(count)}
    map_head = bytes([bytes.fromhex(head)[0] + 0x20]) + bytes.fromhex(head)[1:]
    assert dumps(mapping, indefinite=False).startswith(map_head)
    assert dumps(mapping, indefinite=False) == cbor2.dumps(mapping)


def test_large_mixed_document_matches_an_independent_encoder():
    # Long enough to pass through many output chunks, with strings of every head size.
    document = []
    for i in range(3000):
        document.append(
            {
                "id": i,
                "name": "n" * (i % 300),
                "blob": bytes([i % 256]) * (i % 70000 if i % 97 == 0 else i % 40),
                "tags": ["t", str(i), -i, 2**40 + i, None, True, False],
                (i, -i): [[], {}, ()],
            }
        )
    assert dumps(document, indefinite=False) == cbor2.dumps(document)
    assert cbor2.loads(dumps(document)) == cbor2.loads(cbor2.dumps(document))


DEPTH_CASES = [
    (1, [1, 2], None),
    (1, [[]], None),
    (1, {"a": 1}, None),
    (1, {"a": {}}, None),
    (1, [[1]], 1),
    (1, {"a": [1]}, 1),
    (1, {"a": {"b": 1}}, 1),
    (1, {(1, 2): 0}, 1),
    (1, ([],), None),
    (1, ((1,),), 1),
    (2, [[1]], None),
    (2, [[[1]]], 2),
    (2, [[[]]], None),
    (3, [[[[0]]]], 3),
    (7, 5, None),
    (1, "text", None),
    (2, [[object()]], None),
    (1, [[object()]], 1),
    (1, [[2**64]], 1),
    (0, [[[[[1]]]]], None),
    (2**64 - 1, [[[[[1]]]]], None),
]


@pytest.mark.parametrize(("limit", "value", "error_limit"), DEPTH_CASES, ids=repr)
@pytest.mark.parametrize("indefinite", [True, False])
def test_depth_limit(limit, value, error_limit, indefinite):
    if error_limit is None:
        try:
            expected = dumps(value, indefinite)
        except RuntimeError as error:
            # Within the limit, the item's own error shows as it would without one.
            with pytest.raises(RuntimeError) as raised:
                dumps(value, indefinite, limit)
            assert str(raised.value) == str(error) == CAST_MESSAGE
        else:
            assert dumps(value, indefinite, limit) == expected
    else:
        with pytest.raises(RuntimeError) as raised:
            dumps(value, indefinite, limit)
        assert str(raised.value) == f"Exceeded recursion limit:{error_limit}"


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ([object()], CAST_MESSAGE),
        ({object(): 1}, CAST_MESSAGE),
        ({1: object()}, CAST_MESSAGE),
        ((1, [2, object()]), CAST_MESSAGE),
        ([2**64, object()], OUT_OF_RANGE + "18446744073709551616"),
        ([object(), 2**64], CAST_MESSAGE),
        ({2**64: object()}, OUT_OF_RANGE + "18446744073709551616"),
        ({"k": 1, "v": [-(2**63) - 1]}, OUT_OF_RANGE + "-9223372036854775809"),
    ],
    ids=repr,
)
@pytest.mark.parametrize("mode", [{}, {"indefinite": False}, {"max_depth": 5}])
def test_first_item_error_in_writing_order(value, message, mode):
    with pytest.raises(RuntimeError) as raised:
        dumps(value, **mode)
    assert str(raised.value) == message
