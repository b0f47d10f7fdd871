"""cbor.iter_loads, cbor.load, cbor.iter_load and cbor.dump: sequences of items from
bytes and from files read in pieces, each item as loads gives it, the refusals with
loads' messages after the items before them, and files written a chunk at a time."""

import array
import io
import math

import pytest

import quillmere_core
from value_support import same

cbor = quillmere_core.cbor

# iter_load's reads: items that straddle one are read from two windows.
CHUNK = 65536


class OneByteReader(io.RawIOBase):
    """A file that gives one byte per read and cannot seek."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def readable(self):
        return True

    def read(self, size=-1):
        piece = self.data[self.at : self.at + min(size, 1)]
        self.at += len(piece)
        return piece

    def readinto(self, buffer):
        piece = self.read(len(buffer))
        buffer[: len(piece)] = piece
        return len(piece)


def loaded_by_load(data):
    """Items by calling load until the file is read, the refusal, if any, and where the
    call that refused began reading (its offsets count from there)."""
    f = io.BytesIO(data)
    items = []
    start = 0
    try:
        while f.tell() < len(data):
            start = f.tell()
            items.append(cbor.load(f))
    except ValueError as error:
        return items, str(error), start
    return items, None, 0


def collected(iterator):
    items = []
    try:
        for item in iterator:
            items.append(item)
    except ValueError as error:
        return items, str(error), 0
    return items, None, 0


READERS = {
    "iter_loads": lambda data: collected(cbor.iter_loads(data)),
    "iter_load": lambda data: collected(cbor.iter_load(io.BytesIO(data))),
    "iter_load one byte per read": lambda data: collected(cbor.iter_load(OneByteReader(data))),
    "load": loaded_by_load,
}

# (name, CBOR in hex, the items, the refusal after them or None)
SEQUENCES = [
    ("empty", "", [], None),
    ("one item", "01", [1], None),
    (
        "many",
        "01 8202 03 a1616120 9f40ff 5f4101ff 7f6161ff c24101 f93e00 f6",
        [1, [2, 3], {"a": -1}, [b""], b"\x01", "a", 1, 1.5, None],
        None,
    ),
    (
        "truncated last",
        "01 02 9f 01",
        [1, 2],
        "truncated CBOR: the input (4 bytes) ends at byte 4 where an item should start",
    ),
    (
        "head cut",
        "01 19 01",
        [1],
        "truncated CBOR: the head of the item at byte 1 runs past the end of the input (3 bytes)",
    ),
    (
        "count past the end",
        "01 83 01",
        [1],
        "truncated CBOR: the array at byte 1 announces 3 items, more than the input (3 bytes) "
        "can hold",
    ),
    (
        "string past the end",
        "01 63 6161",
        [1],
        "truncated CBOR: the string at byte 1 announces 3 bytes, more than the input (4 bytes) "
        "holds",
    ),
    (
        "break between items",
        "01 ff 02",
        [1],
        "malformed CBOR: a break (FF) at byte 1 outside any indefinite-length item",
    ),
    (
        "invalid UTF-8 in a later item",
        "01 62 c328",
        [1],
        "invalid UTF-8 in the text string at byte 1",
    ),
    ("unsupported tag", "01 c1 00", [1], "unsupported CBOR tag 1 at byte 1"),
]


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize(
    "name, hexed, items, refusal", SEQUENCES, ids=[case[0] for case in SEQUENCES]
)
def test_each_reader_gives_the_items_then_the_refusal(reader, name, hexed, items, refusal):
    data = bytes.fromhex(hexed)
    got, error, start = READERS[reader](data)
    assert all(same(e, g) for e, g in zip(items, got)) and len(got) == len(items)
    if refusal is None:
        assert error is None
    elif start == 0:
        assert error is not None and error.startswith(refusal)
    else:
        with pytest.raises(ValueError) as alone:
            cbor.loads(data[start:])
        assert error == str(alone.value)


VALUES = [
    0,
    -(2**63),
    2**64 - 1,
    1.1,
    -0.0,
    math.inf,
    "",
    "\u00e9t\u00e9",
    b"\x00\xff",
    [],
    [1, [2, [3]]],
    {"a": {"b": [None, True, False]}},
    {(1, 2): "tuple key"},
    ["x" * 70000],
    list(range(20000)),
]


@pytest.mark.parametrize("indefinite", [True, False])
def test_every_item_agrees_with_loads(indefinite):
    encoded = [cbor.dumps(value, indefinite=indefinite) for value in VALUES]
    data = b"".join(encoded)
    expected = [cbor.loads(item) for item in encoded]
    for reader in READERS.values():
        got, error, _ = reader(data)
        assert error is None
        assert len(got) == len(expected) and all(same(e, g) for e, g in zip(expected, got))


# Every container kind, and a string, with the chunk boundary at each of its bytes.
AT_THE_BOUNDARY = [
    ("definite array", "83 01 1901f4 62 6162", [1, 500, "ab"]),
    ("indefinite array", "9f 01 9f ff ff", [1, []]),
    ("definite map", "a2 6161 01 6162 82 02 03", {"a": 1, "b": [2, 3]}),
    ("indefinite map", "bf 6161 01 ff", {"a": 1}),
    ("indefinite byte string", "5f 42 0102 41 03 ff", b"\x01\x02\x03"),
    ("indefinite text string", "7f 62 6162 61 63 ff", "abc"),
    ("bignum", "c2 49 010000000000000000", 2**64),
    ("map key array", "a1 82 01 02 f5", {(1, 2): True}),
    ("string", "6a 30313233343536373839", "0123456789"),
]


@pytest.mark.parametrize("name, hexed, value", AT_THE_BOUNDARY, ids=[c[0] for c in AT_THE_BOUNDARY])
def test_items_across_the_chunk_boundary(name, hexed, value):
    item = bytes.fromhex(hexed)
    for before in range(1, len(item) + 1):
        # A byte string that ends `before` bytes ahead of the boundary: 5 bytes of head.
        filler = b"\x5a" + (CHUNK - before - 5).to_bytes(4, "big") + b"f" * (CHUNK - before - 5)
        data = filler + item + item
        got = list(cbor.iter_load(io.BytesIO(data)))
        assert len(got) == 3 and len(got[0]) == CHUNK - before - 5, before
        assert same(value, got[1]) and same(value, got[2]), before


def test_load_leaves_the_file_just_after_the_item():
    first, second = cbor.dumps([1, "two"]), cbor.dumps({"three": 3})
    tail = b"not CBOR"
    for f in (io.BytesIO(first + second + tail), io.BufferedReader(OneByteReader(first + second + tail))):
        assert cbor.load(f) == [1, "two"]
        assert cbor.load(f) == {"three": 3}
        assert f.read() == tail
    # One item is asked for: an empty file holds a truncated one.
    with pytest.raises(ValueError) as error:
        cbor.load(io.BytesIO())
    assert str(error.value) == "truncated CBOR: the input (0 bytes) ends at byte 0 where an item should start"


def test_load_reads_a_file_that_cannot_seek_no_further_than_the_item():
    reader = OneByteReader(cbor.dumps(["a" * 100, 2]) + b"\xff")
    assert cbor.load(reader) == ["a" * 100, 2]
    assert reader.read(10) == b"\xff"


def test_a_closed_iterator_leaves_a_seekable_file_after_the_last_item():
    items = [cbor.dumps(n) for n in (1, 2, 3)]
    f = io.BytesIO(b"".join(items))
    iterator = cbor.iter_load(f)
    assert next(iterator) == 1
    iterator.close()
    assert f.tell() == len(items[0])
    assert list(iterator) == []
    assert cbor.load(f) == 2


def test_iter_loads_holds_the_buffer_until_exhausted_or_closed():
    data = bytearray(cbor.dumps(1) + cbor.dumps(2))
    iterator = cbor.iter_loads(data)
    assert next(iterator) == 1
    with pytest.raises(BufferError):
        data.extend(b"\x03")
    assert list(iterator) == [2]
    data.extend(b"\x03")
    iterator = cbor.iter_loads(data)
    iterator.close()
    data.extend(b"\x04")
    assert list(iterator) == []


def test_an_iterator_not_made_by_the_module_is_refused():
    stray = cbor._ItemIterator.__new__(cbor._ItemIterator)
    with pytest.raises(TypeError, match="not made by iter_loads or iter_load"):
        next(stray)


def test_after_a_refusal_the_iterator_is_finished():
    iterator = cbor.iter_loads(bytes.fromhex("01 ff 02"))
    assert next(iterator) == 1
    with pytest.raises(ValueError):
        next(iterator)
    assert list(iterator) == []


def test_max_depth_and_str_errors_reach_every_item():
    data = bytes.fromhex("81 01 81 81 01")
    assert list(cbor.iter_loads(data[:2], max_depth=1)) == [[1]]
    with pytest.raises(ValueError, match="CBOR nested deeper than max_depth 1: the item at byte 4"):
        list(cbor.iter_load(io.BytesIO(data), max_depth=1))
    bad = bytes.fromhex("01 62 c328")
    assert list(cbor.iter_loads(bad, str_errors="replace")) == [1, "\ufffd("]
    assert list(cbor.iter_load(io.BytesIO(bad), str_errors="surrogateescape")) == [1, "\udcc3("]
    with pytest.raises(ValueError):
        cbor.iter_loads(b"", str_errors="ignore")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: cbor.iter_loads(array.array("i", [1])), "iter_loads() needs a C-contiguous bytes-like object of item size 1, not array.array"),
        (lambda: cbor.load(42), "load() needs a binary file object with a read method, not int"),
        (lambda: list(cbor.iter_load(io.StringIO("a"))), "iter_load() needs a file opened in binary mode: its read() gave str"),
        (lambda: cbor.dump(1, 42), "dump() needs a binary file object with a write method, not int"),
    ],
)
def test_wrong_inputs_are_type_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


class ChunkWriter:
    """A file whose write takes at most `limit` bytes and says how many."""

    def __init__(self, limit):
        self.limit = limit
        self.chunks = []

    def write(self, data):
        taken = bytes(data[: self.limit])
        self.chunks.append(taken)
        return len(taken)


@pytest.mark.parametrize("indefinite", [True, False])
@pytest.mark.parametrize("max_depth", [0, 50])
def test_dump_writes_what_dumps_returns(indefinite, max_depth):
    for value in VALUES + [{"big": b"\x01" * 300000, "many": list(range(100000))}]:
        expected = cbor.dumps(value, indefinite=indefinite, max_depth=max_depth)
        f = io.BytesIO()
        assert cbor.dump(value, f, indefinite=indefinite, max_depth=max_depth) is None
        assert f.getvalue() == expected
        short = ChunkWriter(7)
        cbor.dump(value, short, indefinite, max_depth)
        assert b"".join(short.chunks) == expected


def test_dump_writes_a_large_value_a_chunk_at_a_time():
    value = [{"id": n, "name": f"record {n}"} for n in range(50000)]
    writer = ChunkWriter(1 << 30)
    cbor.dump(value, writer)
    assert b"".join(writer.chunks) == cbor.dumps(value)
    assert len(writer.chunks) > 10 and max(map(len, writer.chunks)) < 65536


def test_dump_refuses_what_dumps_refuses():
    for value, max_depth, error in (
        ([2**64], 0, RuntimeError),
        ([[[1]]], 2, RuntimeError),
        (["\ud800"], 0, RuntimeError),
    ):
        with pytest.raises(error) as dumped:
            cbor.dumps(value, max_depth=max_depth)
        with pytest.raises(error) as written:
            cbor.dump(value, io.BytesIO(), max_depth=max_depth)
        assert str(written.value) == str(dumped.value)


def test_the_notation_of_each_item_read_a_byte_at_a_time_is_diagnoses():
    items = [bytes.fromhex(hexed) for _, hexed, _ in AT_THE_BOUNDARY] + [bytes.fromhex("62 c328")]
    notation = list(cbor._iter_diagnose(OneByteReader(b"".join(items))))
    assert notation == [cbor._diagnose(item) for item in items]
    with pytest.raises(ValueError) as refused:
        list(cbor._iter_diagnose(io.BytesIO(items[0] + b"\x82\x01")))
    assert str(refused.value) == (
        f"truncated CBOR: the array at byte {len(items[0])} announces 2 items, more than the "
        f"input ({len(items[0]) + 2} bytes) can hold"
    )


class ReentrantReader(io.RawIOBase):
    """A file whose read reaches the iterator reading it."""

    def __init__(self, data, action):
        self.data = io.BytesIO(data)
        self.action = action
        self.iterator = None
        self.refusals = []

    def readable(self):
        return True

    def read(self, size=-1):
        try:
            self.action(self.iterator)
        except ValueError as error:
            self.refusals.append(str(error))
        return self.data.read(size)


@pytest.mark.parametrize("action", [next, lambda iterator: iterator.close()], ids=["next", "close"])
def test_an_iterator_reached_again_from_its_own_read_refuses(action):
    reader = ReentrantReader(cbor.dumps([1, 2]) + cbor.dumps("three"), action)
    reader.iterator = cbor.iter_load(reader)
    assert list(reader.iterator) == [[1, 2], "three"]
    assert set(reader.refusals) == {"the CBOR item iterator is already running"}
