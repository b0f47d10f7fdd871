"""Properties of cbor.loads: what dumps writes comes back with its types and float bits, in
both container modes; on random valid CBOR (every head width, indefinite lengths, all three
float widths, bignums) it agrees with an independent decoder; and on arbitrary bytes it
returns a value or raises ValueError, nothing else."""

import cbor2
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmere_core
from test_cbor_properties import in_range, values
from value_support import same

loads = quillmere_core.cbor.loads
dumps = quillmere_core.cbor.dumps




@settings(max_examples=300, deadline=None)
@given(values)
def test_what_dumps_writes_comes_back(value):
    if not in_range(value):
        return
    for indefinite in (True, False):
        data = dumps(value, indefinite)
        # Equal keys (1, 1.0 and True) collapse in a dict before dumps sees them, so
        # the first key and the last value stand, in both directions.
        assert same(value, loads(data))


def head(major, argument, width):
    """A head of the given major type with the argument in `width` extra bytes (None:
    the shortest form)."""
    if width is None:
        for width, limit in ((0, 23), (1, 0xFF), (2, 0xFFFF), (4, 0xFFFFFFFF), (8, 2**64 - 1)):
            if argument <= limit:
                break
    if width == 0:
        return bytes([major << 5 | argument])
    info = {1: 24, 2: 25, 4: 26, 8: 27}[width]
    return bytes([major << 5 | info]) + argument.to_bytes(width, "big")


widths = st.sampled_from([None, None, 1, 2, 4, 8])


@st.composite
def headed(draw, major, argument):
    width = draw(widths)
    if width is not None and argument >= 1 << (8 * width):
        width = None
    return head(major, argument, width)


@st.composite
def strings(draw, major):
    chunks = draw(
        st.lists(st.binary(max_size=12), max_size=3)
        if major == 2
        else st.lists(st.text(max_size=6).map(str.encode), max_size=3)
    )
    if draw(st.booleans()):
        content = b"".join(chunks)
        return draw(headed(major, len(content))) + content
    parts = [draw(headed(major, len(chunk))) + chunk for chunk in chunks]
    return bytes([major << 5 | 31]) + b"".join(parts) + b"\xff"


@st.composite
def scalars(draw):
    kind = draw(st.integers(0, 6))
    if kind == 0:
        return draw(headed(0, draw(st.integers(0, 2**64 - 1))))
    if kind == 1:
        return draw(headed(1, draw(st.integers(0, 2**64 - 1))))
    if kind == 2:
        return draw(strings(2))
    if kind == 3:
        return draw(strings(3))
    if kind == 4:
        prefix, size = draw(st.sampled_from([(b"\xf9", 2), (b"\xfa", 4), (b"\xfb", 8)]))
        return prefix + draw(st.binary(min_size=size, max_size=size))
    if kind == 5:
        return draw(st.sampled_from([b"\xf4", b"\xf5", b"\xf6"]))
    magnitude = draw(st.binary(max_size=12))
    return draw(st.sampled_from([b"\xc2", b"\xc3"])) + draw(headed(2, len(magnitude))) + magnitude


def containers(children):
    @st.composite
    def build(draw):
        items = draw(st.lists(children, max_size=5))
        if draw(st.booleans()):
            return draw(headed(4, len(items))) + b"".join(items)
        if draw(st.booleans()):
            return b"\x9f" + b"".join(items) + b"\xff"
        pairs = [draw(scalars()) + item for item in items]  # keys: scalars
        if draw(st.booleans()):
            return draw(headed(5, len(pairs))) + b"".join(pairs)
        return b"\xbf" + b"".join(pairs) + b"\xff"

    return build()


valid_cbor = st.recursive(scalars(), containers, max_leaves=30)


@settings(max_examples=500, deadline=None)
@given(valid_cbor)
def test_random_valid_cbor_decodes_as_an_independent_decoder_does(data):
    try:
        theirs = cbor2.loads(data)
    except (cbor2.CBORDecodeError, TypeError):
        return  # compare only what both read
    assert same(theirs, loads(data))


@settings(max_examples=500, deadline=None)
@given(st.binary(max_size=64))
def test_arbitrary_bytes_give_a_value_or_a_value_error(data):
    try:
        loads(data)
    except ValueError:
        pass
