"""The JSON that `load` writes for a decoded CBOR value, and what it refuses.

JSON has no byte strings, no NaN or infinities and only text keys, so a value holding
one of these is refused, naming its place as a JSON pointer (/key/0), unless byte
strings are asked for as text (hex or base64). `undefined` and `null` both arrive as
None and are written as null.
"""

import base64
import json
import math
import sys

from quillmere_tools.errors import InputError
from quillmere_tools.json_input import not_a_json_number

BYTE_FORMS = {"hex": bytes.hex, "base64": lambda data: base64.b64encode(data).decode("ascii")}

_KEY_KINDS = {int: "an integer", float: "a float", bytes: "a byte string", tuple: "an array", bool: "true or false"}
_CONSTANTS = {math.inf: "Infinity", -math.inf: "-Infinity"}


class _Refused(Exception):
    def __init__(self, reason, place):
        super().__init__(reason)
        self.reason = reason
        self.place = place


def _pointer(place):
    """The JSON pointer of PLACE, a chain of (parent place, key or index) pairs."""
    steps = []
    while place is not None:
        place, step = place
        steps.append(str(step).replace("~", "~0").replace("/", "~1"))
    return "/" + "/".join(reversed(steps)) if steps else "the top"


def _key_kind(key):
    return _KEY_KINDS.get(type(key), "null" if key is None else type(key).__name__)


def _scalar(item, place, byte_form):
    if isinstance(item, bytes):
        if byte_form is None:
            raise _Refused("a byte string, which JSON has no type for (give --bytes hex or --bytes base64)", place)
        return BYTE_FORMS[byte_form](item)
    if isinstance(item, float) and not math.isfinite(item):
        raise _Refused(not_a_json_number(_CONSTANTS.get(item, "NaN")), place)
    return item


def _ready(value, byte_form):
    """VALUE with its byte strings as text; _Refused for what JSON cannot hold. A loop
    over an explicit stack, since loads builds values nested deeper than recursion goes."""
    root = [None]
    work = [(value, None, root, 0)]
    while work:
        item, place, parent, slot = work.pop()
        if isinstance(item, list):
            parent[slot] = copy = [None] * len(item)
            work.extend((item[i], (place, i), copy, i) for i in reversed(range(len(item))))
        elif isinstance(item, dict):
            parent[slot] = copy = {}
            for key in item:
                if not isinstance(key, str):
                    raise _Refused(f"a map key that is {_key_kind(key)}, not text (JSON keys are text)", place)
                copy[key] = None
            work.extend((item[key], (place, key), copy, key) for key in reversed(copy))
        else:
            parent[slot] = _scalar(item, place, byte_form)
    return root[0]


def json_text(value, name, byte_form=None):
    """VALUE, decoded from the CBOR named NAME, as one line of JSON in UTF-8; InputError
    for what JSON cannot hold. BYTE_FORM ('hex', 'base64' or None) says how byte
    strings are written, if at all."""
    failed = f"cannot write CBOR {name} as JSON"
    try:
        ready = _ready(value, byte_form)
        return (json.dumps(ready, ensure_ascii=False, allow_nan=False) + "\n").encode("utf-8")
    except _Refused as refused:
        raise InputError(f"{failed}: {refused.reason}: at {_pointer(refused.place)}") from None
    except RecursionError:
        raise InputError(f"{failed}: nested too deeply") from None
    except ValueError:  # the only one left: an integer longer than str() converts
        raise InputError(f"{failed}: an integer has more than {sys.get_int_max_str_digits()} digits") from None
