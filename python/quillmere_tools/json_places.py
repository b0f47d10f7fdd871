"""Places in a decoded JSON or CBOR value, visited in document order and named as JSON
pointers, for the messages of `load` and `dump` that point at a fault."""

# The integers that dump writes (the module's dumps takes 64-bit ones), and so the
# only ones that load lets through.
INT_RANGE = (-(2**63), 2**64 - 1)
INT_RANGE_WORDS = "-2^63 to 2^64 - 1"


def pointer(place):
    """The JSON pointer of PLACE, a chain of (parent place, key or index) pairs."""
    steps = []
    while place is not None:
        place, step = place
        steps.append(str(step).replace("~", "~0").replace("/", "~1"))
    return "/" + "/".join(reversed(steps)) if steps else "the top"


def in_order(value):
    """(item, place, depth) for VALUE and everything in it, in document order: a list or
    dict comes before its items, and depth counts the lists and dicts around an item.
    A loop over an explicit stack: decoded values nest deeper than recursion goes."""
    work = [(value, None, 0)]
    while work:
        item, place, depth = work.pop()
        yield item, place, depth
        if isinstance(item, list):
            work.extend((item[i], (place, i), depth + 1) for i in reversed(range(len(item))))
        elif isinstance(item, dict):
            work.extend((item[key], (place, key), depth + 1) for key in reversed(item))


def int_out_of_range(item):
    """Whether ITEM is an integer outside INT_RANGE (a bool never is)."""
    return isinstance(item, int) and not INT_RANGE[0] <= item <= INT_RANGE[1]
