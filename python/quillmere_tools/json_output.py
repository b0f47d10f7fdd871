"""The JSON that `load` writes for a decoded CBOR value, and what it refuses.

JSON has no byte strings, no NaN or infinities and only text keys, so a value holding
one of these is refused, naming its place as a JSON pointer (/key/0), unless byte
strings are asked for as text (hex or base64). So is an integer that `dump` could not
write back as CBOR. `undefined` and `null` both arrive as None and are written as null.

The value is written by json.dumps as it stands, never copied. What json.dumps would
let through (keys other than text, integers out of range) is looked for first, level by
level with the iteration done in C; only a value refused somewhere is walked item by
item, in document order, to name the place of its first fault.
"""

import base64
import json
import math
import re
from itertools import chain

from quillmere_tools.errors import InputError
from quillmere_tools.json_input import not_a_json_number
from quillmere_tools.json_places import INT_RANGE, INT_RANGE_WORDS, in_order, int_out_of_range, pointer

BYTE_FORMS = {"hex": bytes.hex, "base64": lambda data: base64.b64encode(data).decode("ascii")}

_KEY_KINDS = {int: "an integer", float: "a float", bytes: "a byte string", tuple: "an array", bool: "true or false"}
_CONSTANTS = {math.inf: "Infinity", -math.inf: "-Infinity"}
_is_int = int.__instancecheck__
_is_list = list.__instancecheck__
_is_dict = dict.__instancecheck__


class _Refused(Exception):
    def __init__(self, reason, place):
        super().__init__(reason)
        self.reason = reason
        self.place = place


def _key_kind(key):
    return _KEY_KINDS.get(type(key), "null" if key is None else type(key).__name__)


def _children(lists, dicts):
    return chain(chain.from_iterable(lists), chain.from_iterable(map(dict.values, dicts)))


def _ints_fit(items):
    ints = list(filter(_is_int, items))
    return not ints or (min(ints) >= INT_RANGE[0] and max(ints) <= INT_RANGE[1])


# What json.dumps would let through can only come from certain CBOR heads: a key that
# is not text from a map (A0 to BB, BF), an integer beyond 64 bits from a bignum tag
# (C2, C3, D8 to DB) or a negative integer below -2**63 (3B and a byte of 80 or more).
# Input holding none of these bytes anywhere, not even inside strings, needs no look.
_MAP_HEAD = re.compile(rb"[\xa0-\xbb\xbf]")
_BIG_INT_HEAD = re.compile(rb"[\xc2\xc3\xd8-\xdb]|\x3b[\x80-\xff]")


def _plainly_writable(value, data):
    """Whether every key in VALUE (decoded from DATA, or None when its bytes are not at
    hand) is text and every integer in range, checked a level of the nesting at a time
    (no recursion, however deep)."""
    keys = data is None or _MAP_HEAD.search(data) is not None
    ints = data is None or _BIG_INT_HEAD.search(data) is not None
    lists, dicts = ([[value]], []) if keys or ints else ([], [])
    while lists or dicts:
        if keys and dicts and not set(map(type, chain.from_iterable(dicts))) <= {str}:
            return False
        kinds = set(map(type, _children(lists, dicts)))
        if ints and int in kinds and not _ints_fit(_children(lists, dicts)):
            return False
        lists, dicts = (
            list(filter(_is_list, _children(lists, dicts))) if list in kinds else [],
            list(filter(_is_dict, _children(lists, dicts))) if dict in kinds else [],
        )
    return True


def _fault(item, byte_form):
    """Why JSON (or dump, coming back) cannot hold ITEM, or None."""
    if isinstance(item, dict):
        for key in item:
            if not isinstance(key, str):
                return f"a map key that is {_key_kind(key)}, not text (JSON keys are text)"
    elif isinstance(item, bytes):
        return None if byte_form else "a byte string, which JSON has no type for (give --bytes hex or --bytes base64)"
    elif isinstance(item, float) and not math.isfinite(item):
        return not_a_json_number(_CONSTANTS.get(item, "NaN"))
    elif int_out_of_range(item):
        return f"the integer {item} is outside the range that dump writes back, {INT_RANGE_WORDS}"
    return None


def _first_fault(value, byte_form):
    """The first fault in VALUE in document order, as _Refused, or None."""
    for item, place, _ in in_order(value):
        reason = _fault(item, byte_form)
        if reason is not None:
            return _Refused(reason, place)
    return None


def json_text(value, name, byte_form=None, data=None):
    """VALUE, decoded from the CBOR named NAME, as one line of JSON in UTF-8; InputError
    for what JSON cannot hold. BYTE_FORM ('hex', 'base64' or None) says how byte
    strings are written, if at all. DATA, VALUE's CBOR bytes where they are at hand,
    lets the checks be skipped where those bytes show that nothing could fail them."""
    failed = f"cannot write CBOR {name} as JSON"
    error = None
    try:
        if _plainly_writable(value, data):
            text = json.dumps(value, ensure_ascii=False, allow_nan=False, default=BYTE_FORMS.get(byte_form))
            return (text + "\n").encode("utf-8")
    except RecursionError:
        raise InputError(f"{failed}: nested too deeply") from None
    except (TypeError, ValueError) as caught:  # a byte string without a form, a NaN or an infinity
        error = caught
    refused = _first_fault(value, byte_form)
    if refused is None:
        raise InputError(f"{failed}: {error}")
    raise InputError(f"{failed}: {refused.reason}: at {pointer(refused.place)}")
