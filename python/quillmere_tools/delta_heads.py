"""Shortest CBOR heads, as diff writes them: for deltas made by hand (the benchmark's)
and for the size of the longest delta."""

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
