"""The delta format on the tool's side: the shortest CBOR head, and which of the
three forms a delta has, for the tool's report."""

UNCHANGED = b"\xf6"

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


def _byte_string_head(delta):
    """(head length, content length) if DELTA starts with a definite byte string head."""
    if not delta or delta[0] >> 5 != 2:
        return None
    info = delta[0] & 0x1F
    if info < 24:
        return 1, info
    width = _ARGUMENT_BYTES.get(info)
    if width is None or len(delta) < 1 + width:
        return None
    return 1 + width, int.from_bytes(delta[1 : 1 + width], "big")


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
