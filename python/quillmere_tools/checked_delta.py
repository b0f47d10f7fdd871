"""Checked deltas: a delta behind a prefix that names the old and the new value by hash.

The prefix is made of negative integers only, items that the format's patch skips
whole and that diff never writes, so `delta.patch(old, checked)` gives what it gives
for the delta alone, and a checked delta is never taken for a plain one:

    3A 71 6D 63 64   marker (the argument spells "qmcd")
    21               version 1
    3B + 8 bytes     XXH3-64 of the old value, most significant byte first
    3B + 8 bytes     XXH3-64 of the new value, likewise

The unchanged form (the lone F6) means the old value only when it is the whole
delta, so behind a prefix it is written as one copy of the whole old value.
"""

import xxhash

from quillmere_tools.delta_heads import cbor_head
from quillmere_tools.errors import InputError

MARKER = bytes.fromhex("3a716d6364")
VERSION = 1
_VERSION_ITEM = bytes([0x20 | VERSION])
_HASH_HEAD = 0x3B  # a negative integer with an 8-byte argument
_HASH_BYTES = 8
PREFIX_SIZE = len(MARKER) + len(_VERSION_ITEM) + 2 * (1 + _HASH_BYTES)
_UNCHANGED = b"\xf6"
HASH_NAME = "XXH3-64"


def value_hash(value):
    """The hash a checked delta carries for VALUE (bytes or a buffer of them)."""
    return xxhash.xxh3_64_intdigest(value)


def hash_text(number):
    return f"{number:016x}"


class Check:
    """What a checked delta's prefix says: the hashes of its old and new value."""

    def __init__(self, old_hash, new_hash):
        self.old_hash = old_hash
        self.new_hash = new_hash

    def fits_old(self, old):
        return value_hash(old) == self.old_hash

    def fits_new(self, new):
        return value_hash(new) == self.new_hash


def _hash_item(number):
    return bytes([_HASH_HEAD]) + number.to_bytes(_HASH_BYTES, "big")


def checked(old, new, delta):
    """The prefix and the body of the checked form of DELTA (from OLD to NEW), to be
    written one after the other."""
    prefix = MARKER + _VERSION_ITEM + _hash_item(value_hash(old)) + _hash_item(value_hash(new))
    view = memoryview(delta).cast("B")
    if view == _UNCHANGED:
        return prefix, cbor_head(0, 0) + cbor_head(0, len(old))
    return prefix, view


def is_checked(data):
    return bytes(data[: len(MARKER)]) == MARKER


def _cut_short(delta_name, position):
    return InputError(f"malformed delta {delta_name}: its check is cut short or damaged at byte {position}")


def split(delta, delta_name):
    """(Check, body) of a checked DELTA; (None, DELTA) of a plain one. The body is a
    view into DELTA. InputError for a marker whose prefix is damaged or of another
    version."""
    view = memoryview(delta).cast("B")
    if not is_checked(view):
        return None, view
    if len(view) == len(MARKER):
        raise _cut_short(delta_name, len(MARKER))
    version = view[len(MARKER)]
    if version != _VERSION_ITEM[0]:
        raise InputError(
            f"delta {delta_name} is a checked delta of a version this tool does not read "
            f"(byte {len(MARKER)} is {version:02x}, not {_VERSION_ITEM[0]:02x})"
        )
    hashes = []
    position = len(MARKER) + len(_VERSION_ITEM)
    for _ in range(2):
        item = view[position : position + 1 + _HASH_BYTES]
        if len(item) < 1 + _HASH_BYTES or item[0] != _HASH_HEAD:
            raise _cut_short(delta_name, position)
        hashes.append(int.from_bytes(item[1:], "big"))
        position += len(item)
    return Check(*hashes), view[PREFIX_SIZE:]


def wrong_old(old_name, delta_name):
    return InputError(
        f"OLD is not the file this delta was made from: the hash of old file {old_name} "
        f"differs from the one delta {delta_name} carries"
    )


def wrong_new(delta_name, check, new):
    return InputError(
        f"delta {delta_name} is damaged: the patched value hashes to {hash_text(value_hash(new))}, "
        f"not to the {hash_text(check.new_hash)} it carries; nothing written"
    )


def form(check, walk):
    """The form of a checked delta as diff made it: equal hashes mean an unchanged
    value, whose delta is the one copy that stands for the lone F6."""
    if check.old_hash == check.new_hash and walk.form == "edit script":
        return "unchanged"
    return walk.form
