"""Properties of cbor.dumps over random nested values: an independent decoder gives the value
back, an independent encoder agrees byte for byte where both define the same bytes, and
subclass instances (which take the full conversion) give the same bytes and errors as the
exact built-in types (which are dispatched directly)."""

import math
import struct

import cbor2
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmere_core

dumps = quillmere_core.cbor.dumps

INT64_MIN = -(2**63)
UINT64_MAX = 2**64 - 1

keys = st.one_of(
    st.text(max_size=8), st.integers(INT64_MIN, UINT64_MAX), st.binary(max_size=8), st.none()
)
plain_scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(INT64_MIN, UINT64_MAX),
    st.integers(-(2**70), 2**70),
    st.text(max_size=40),
    st.binary(max_size=40),
)


def nest(scalars):
    return st.recursive(
        scalars,
        lambda children: st.one_of(
            st.lists(children, max_size=6),
            st.lists(children, max_size=6).map(tuple),
            st.dictionaries(keys, children, max_size=6),
        ),
        max_leaves=40,
    )


values = nest(st.one_of(plain_scalars, st.floats(allow_nan=True)))
float_free_values = nest(plain_scalars)


def in_range(value):
    if isinstance(value, bool) or not isinstance(value, int):
        if isinstance(value, (list, tuple)):
            return all(in_range(item) for item in value)
        if isinstance(value, dict):
            return all(in_range(k) and in_range(v) for k, v in value.items())
        return True
    return INT64_MIN <= value <= UINT64_MAX


def same(original, decoded):
    """Equality that tells types, the sign of zero and NaN apart; tuples decode as lists."""
    if isinstance(original, tuple):
        original = list(original)
    if type(original) is not type(decoded):
        return False
    if isinstance(original, float):
        if math.isnan(original):
            return math.isnan(decoded)
        return struct.pack(">d", original) == struct.pack(">d", decoded)
    if isinstance(original, list):
        return len(original) == len(decoded) and all(map(same, original, decoded))
    if isinstance(original, dict):
        decoded_pairs = list(decoded.items())
        return len(original) == len(decoded) and all(
            same(k, dk) and same(v, dv) for (k, v), (dk, dv) in zip(original.items(), decoded_pairs)
        )
    return original == decoded


def outcome(call):
    try:
        return call()
    except RuntimeError as error:
        return ("RuntimeError", str(error))


@settings(max_examples=300, deadline=None)
@given(values)
def test_independent_decoder_gives_the_value_back(value):
    if not in_range(value):
        return
    for indefinite in (True, False):
        assert same(value, cbor2.loads(dumps(value, indefinite)))


@settings(max_examples=300, deadline=None)
@given(float_free_values)
def test_definite_mode_matches_an_independent_encoder(value):
    # Without floats the two encoders share every rule: shortest heads, definite lengths.
    if in_range(value):
        assert dumps(value, False) == cbor2.dumps(value)


class Integer(int):
    pass


class Real(float):
    pass


class Text(str):
    pass


class Blob(bytes):
    pass


class Items(list):
    pass


class Row(tuple):
    pass


class Table(dict):
    pass


surrogate_texts = st.lists(
    st.sampled_from(["a", "\u00e9", "\ud800", "\udfff"]), max_size=3
).map("".join)


def subclassed(value):
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int):
        return Integer(value)
    if isinstance(value, float):
        return Real(value)
    if isinstance(value, str):
        return Text(value)
    if isinstance(value, bytes):
        return Blob(value)
    if isinstance(value, list):
        return Items(subclassed(item) for item in value)
    if isinstance(value, tuple):
        return Row(subclassed(item) for item in value)
    return Table((subclassed(k), subclassed(v)) for k, v in value.items())


@settings(max_examples=300, deadline=None)
@given(values | st.lists(surrogate_texts, max_size=3), st.integers(0, 4))
def test_full_conversion_agrees_with_the_direct_dispatch(value, max_depth):
    # Surrogates and out-of-range integers are drawn too: the errors must agree as well.
    for indefinite in (True, False):
        direct = outcome(lambda: dumps(value, indefinite, max_depth))
        assert outcome(lambda: dumps(subclassed(value), indefinite, max_depth)) == direct
        # The top level always passes the full conversion; one level down it does not.
        wrapped = outcome(lambda: dumps([value], indefinite, max_depth + 1 if max_depth else 0))
        if isinstance(direct, bytes):
            head, tail = (b"\x9f", b"\xff") if indefinite else (b"\x81", b"")
            assert wrapped == head + direct + tail
        elif direct[1].startswith("Exceeded recursion limit:"):
            assert wrapped == ("RuntimeError", f"Exceeded recursion limit:{max_depth + 1}")
        else:
            assert wrapped == direct
