"""The delta format on the tool's side: the shortest CBOR head, and which of the
three forms a delta has, for the tool's report."""

UNCHANGED = b"\xf6"

# What a copy outside the old value most often means, as the format document says.
WRONG_OLD_HINT = "usually the wrong old value was given"
# The words of the module's refusal of such a copy.
OUTSIDE_OLD = "lies outside the old value"

# Argument sizes of a CBOR head by its additional information (24 to 27).
_ARGUMENT_BYTES = {24: 1, 25: 2, 26: 4, 27: 8}


def cbor_head(major, value):
    """Shortest CBOR head for a major type and a non-negative value."""
    if value < 24:
        return bytes([major << 5 | value])
    for info, width in _ARGUMENT_BYTES.items():
        if value < 1 << (8 * width):
            return bytes([major << 5 | info]) + value.to_bytes(width, "big")
    raise ValueError("value too large for a CBOR head")


def read_head(data, position):
    """(major type, additional information, argument, head length) of the CBOR head at
    POSITION of DATA. The argument is None for additional information 28 to 31, whose
    head is the initial byte alone. None when the head runs past the end of DATA."""
    initial = data[position]
    major, info = initial >> 5, initial & 0x1F
    if info < 24:
        return major, info, info, 1
    width = _ARGUMENT_BYTES.get(info)
    if width is None:
        return major, info, None, 1
    if position + 1 + width > len(data):
        return None
    argument = int.from_bytes(data[position + 1 : position + 1 + width], "big")
    return major, info, argument, 1 + width


def _byte_string_head(delta):
    """(head length, content length) if DELTA starts with a definite byte string head."""
    head = read_head(delta, 0) if delta else None
    if head is None or head[0] != 2 or head[2] is None:
        return None
    return head[3], head[2]


def delta_form(delta):
    """'unchanged', 'replacement' or 'edit script'.

    Unchanged is exactly the one byte F6. Replacement is one byte string that covers
    the whole delta: patch gives its content as the new value, so the head alone
    decides and the content is never compared. Every other delta is an edit script.
    """
    delta = memoryview(delta).cast("B")
    if delta == UNCHANGED:
        return "unchanged"
    head = _byte_string_head(delta)
    if head is not None:
        head_length, content_length = head
        if head_length + content_length == len(delta):
            return "replacement"
    return "edit script"
