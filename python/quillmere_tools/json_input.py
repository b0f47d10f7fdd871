"""The JSON that `dump` reads: strict, and every refusal names its place.

Python's json module accepts NaN, Infinity and -Infinity, turns 1e400 into infinity,
and lets a lone surrogate escape (\\ud800) through to the encoder, which cannot write it
as UTF-8. None of these is JSON, or JSON that CBOR can carry, so each is refused with
the line and column of the first fault, as a syntax error is.
"""

import json
import math
import re
import sys

from quillmere_tools.errors import InputError

# The tokens of a document that carry digits or constants, matched whole from the
# start so that nothing inside a string or a longer number is taken for one.
_TOKEN = re.compile(
    r'"(?:[^"\\]|\\.)*"'
    r"|(?P<constant>-?Infinity|NaN)"
    r"|(?P<float>-?(?:0|[1-9][0-9]*)(?:\.[0-9]+(?:[eE][-+]?[0-9]+)?|[eE][-+]?[0-9]+))"
    r"|(?P<integer>-?[0-9]+)",
    re.S,
)
_STRING = re.compile(r'"(?:[^"\\]|\\.)*"', re.S)
_ESCAPE = re.compile(r"\\(?:u([0-9a-fA-F]{4})|.)", re.S)
# Any escape of a surrogate half; without one there is nothing more to look for.
_SURROGATE_ESCAPE = re.compile(r"\\u[dD][89a-fA-F]")


def not_a_json_number(constant):
    """The words for NaN, Infinity or -Infinity, which JSON has no number for."""
    return f"{constant} is not a JSON number"


class _Refused(Exception):
    """A float or constant that strict JSON does not allow; its place is found later."""

    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class _StrictNumbers:
    """The decoder's hooks for floats and constants. They are called in the order of
    the document, so their count tells which token a refusal belongs to. (A hook on
    every float costs less than searching the text for the few that could overflow.)"""

    def __init__(self):
        self.calls = 0

    def parse_float(self, text):
        self.calls += 1
        value = float(text)
        if math.isinf(value):
            shown = text if len(text) <= 24 else f"{text[:10]}...{text[-10:]}"
            raise _Refused(f"the number {shown} is beyond the range of a double (it would be {value})")
        return value

    def parse_constant(self, text):
        self.calls += 1
        raise _Refused(not_a_json_number(text))


def _line_and_column(text, position):
    line = text.count("\n", 0, position) + 1
    column = position - text.rfind("\n", 0, position)
    return f"line {line} column {column}"


def _place(text, position):
    return f"{_line_and_column(text, position)} (char {position})"


def _token_position(text, ordinal):
    """Where the ORDINAL-th (1-based) float or constant starts in TEXT, which is valid
    JSON up to there, since the decoder got that far."""
    seen = 0
    for token in _TOKEN.finditer(text):
        if token.lastgroup in ("constant", "float"):
            seen += 1
            if seen == ordinal:
                return token.start()
    return len(text)


def _long_integer(text):
    """(position, digits) of the first integer longer than Python converts."""
    limit = sys.get_int_max_str_digits()
    for token in _TOKEN.finditer(text):
        digits = len(token.group(0).lstrip("-"))
        if token.lastgroup == "integer" and limit and digits > limit:
            return token.start(), digits
    return len(text), 0


def _lone_surrogate(text):
    """Position of the first \\u escape of a surrogate half that has no other half next
    to it, paired as the decoder pairs them; None when there is none."""
    if _SURROGATE_ESCAPE.search(text) is None:
        return None
    for string in _STRING.finditer(text):
        waiting = None  # a high half, waiting for a low half right after it
        for escape in _ESCAPE.finditer(text, string.start() + 1, string.end() - 1):
            unit = int(escape.group(1), 16) if escape.group(1) else None
            if waiting is not None:
                if unit is not None and 0xDC00 <= unit <= 0xDFFF and escape.start() == waiting.end():
                    waiting = None
                    continue
                return waiting.start()
            if unit is not None and 0xD800 <= unit <= 0xDBFF:
                waiting = escape
            elif unit is not None and 0xDC00 <= unit <= 0xDFFF:
                return escape.start()
        if waiting is not None:
            return waiting.start()
    return None


def _decode(data, name):
    encoding = json.detect_encoding(data)
    try:
        return data.decode(encoding)
    except UnicodeDecodeError as error:
        before = data[: error.start].decode(encoding, "replace")
        raise InputError(
            f"invalid JSON {name}: not valid {encoding.upper()} ({error.reason}): "
            f"{_line_and_column(before, len(before))} (byte {error.start})"
        ) from None


def _parse(text):
    """The value of TEXT, or (position, reason) of its first fault."""
    hooks = _StrictNumbers()
    try:
        return json.loads(text, parse_float=hooks.parse_float, parse_constant=hooks.parse_constant), None
    except json.JSONDecodeError as error:
        return None, (error.pos, error.msg)
    except _Refused as refused:
        return None, (_token_position(text, hooks.calls), refused.reason)
    except ValueError:  # json.loads lets int()'s refusal of a very long integer through
        position, digits = _long_integer(text)
        return None, (position, f"an integer of {digits} digits is beyond any CBOR integer")


def _surrogate_error(text, name, surrogate):
    return InputError(
        f"cannot encode JSON {name}: a string holds the lone surrogate "
        f"{text[surrogate:surrogate + 6]}, which UTF-8 cannot carry: {_place(text, surrogate)}"
    )


def load_json(data, name):
    """The value of the JSON document DATA (bytes in UTF-8, -16 or -32), refused with an
    InputError that names NAME and the place of the first fault.

    A lone surrogate is looked for here only before a fault, so that the first one is
    named; in a document that parses, the encoder's refusal of such a string is the cue
    to look (see lone_surrogate_error), and a valid document costs no search."""
    text = _decode(data, name)
    try:
        value, fault = _parse(text)
    except RecursionError:
        raise InputError(f"JSON {name} is nested too deeply to parse") from None
    if fault is None:
        return value
    position, reason = fault
    surrogate = _lone_surrogate(text)
    if surrogate is not None and surrogate < position:
        raise _surrogate_error(text, name, surrogate)
    raise InputError(f"invalid JSON {name}: {reason}: {_place(text, position)}")


def lone_surrogate_error(data, name):
    """The InputError that names the first lone surrogate of the JSON document DATA,
    which load_json has accepted; None when it has none."""
    text = _decode(data, name)
    surrogate = _lone_surrogate(text)
    return None if surrogate is None else _surrogate_error(text, name, surrogate)
