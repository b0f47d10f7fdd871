"""Comparison of decoded values that tells types, the sign of zero and NaN apart."""

import math
import struct


def same(expected, decoded, in_key=False):
    """True when DECODED is EXPECTED as loads gives it back: of the same types, floats of the
    same bits (a NaN as any NaN); tuples and lists alike stand for arrays, which come back
    as lists, and as tuples inside a map key."""
    if isinstance(expected, (list, tuple)):
        expected = tuple(expected) if in_key else list(expected)
    if type(expected) is not type(decoded):
        return False
    if isinstance(expected, float):
        if math.isnan(expected):
            return math.isnan(decoded)
        return struct.pack(">d", expected) == struct.pack(">d", decoded)
    if isinstance(expected, (list, tuple)):
        return len(expected) == len(decoded) and all(
            same(e, d, in_key) for e, d in zip(expected, decoded)
        )
    if isinstance(expected, dict):
        pairs = list(decoded.items())
        return len(expected) == len(decoded) and all(
            same(k, dk, True) and same(v, dv) for (k, v), (dk, dv) in zip(expected.items(), pairs)
        )
    return expected == decoded
