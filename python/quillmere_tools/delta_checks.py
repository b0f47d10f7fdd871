"""The refusals of a delta that patch and info share, decided from the module's walk
(engine.walk), so that both commands say the same of the same delta. (An empty delta is
refused where it is read: see inputs.DELTA.)"""

from quillmere_tools.errors import InputError

# What a copy outside the old value most often means, as the format document says.
WRONG_OLD_HINT = "usually the wrong old value was given"
# Added to a refused DELTA when OLD would pass for a delta.
ORDER_HINT = "(are the arguments in the order OLD DELTA?)"
NOT_A_DELTA = "it is probably not a delta"

# The first item that diff never writes, by the walk's name for it.
_ODD_ITEMS = {
    "skipped": "an item that patch skips (initial byte {initial:02x})",
    "text string": "a text string (diff writes literals as byte strings)",
    "long head": "a head not in its shortest form (initial byte {initial:02x})",
    "empty copy": "a copy of length 0",
    "empty literal": "a literal of length 0",
}


# What an item that patch skips is, by its initial byte: (first, last, name).
_SKIPPED_KINDS = [
    (0x20, 0x3B, "a negative integer"),
    (0x5F, 0x5F, "the start of an indefinite byte string"),
    (0x7F, 0x7F, "the start of an indefinite text string"),
    (0x80, 0x9B, "an array head"),
    (0x9F, 0x9F, "the start of an indefinite array"),
    (0xA0, 0xBB, "a map head"),
    (0xBF, 0xBF, "the start of an indefinite map"),
    (0xC0, 0xDF, "a tag"),
    (0xE0, 0xF3, "a simple value the reader does not implement"),
    (0xF4, 0xF5, "a boolean"),
    (0xF6, 0xF6, "a null"),
    (0xF7, 0xF7, "an undefined"),
    (0xF8, 0xF8, "a simple value the reader does not implement"),
    (0xF9, 0xFB, "a float"),
    (0xFF, 0xFF, "a break"),
]


def skipped_item_name(initial):
    """What the item that patch skips with INITIAL byte is, in a few words."""
    for first, last, name in _SKIPPED_KINDS:
        if first <= initial <= last:
            return name
    return "a reserved initial byte"


def _unimplemented_codes(delta_name, count, first):
    """Initial bytes that the module's CBOR reader does not implement: diff never
    writes one, and the module would only read on."""
    plural = "" if count == 1 else "s"
    return InputError(
        f"malformed delta {delta_name}: {count} unimplemented CBOR code{plural}, the first "
        f"{first:02x}; {NOT_A_DELTA}"
    )


def _odd_item(delta_name, delta, position, kind):
    what = _ODD_ITEMS[kind].format(initial=delta[position])
    return InputError(
        f"malformed delta {delta_name}: {what} at byte {position} of the delta, which diff "
        f"never writes; {NOT_A_DELTA}"
    )


def refusal(walk, delta, delta_name):
    """The InputError for what is wrong with DELTA whatever the old value, None when
    nothing is: initial bytes the module does not implement; else the first item diff
    never writes; else the fault that ended the walk, in the module's words. The walk
    stops at its fault, so what it saw of the first two lies before it: a file that
    holds them (CBOR, say) is probably not a delta, whatever fault ends it."""
    if walk.unimplemented:
        return _unimplemented_codes(delta_name, walk.unimplemented, walk.first_unimplemented)
    if walk.odd is not None:
        return _odd_item(delta_name, delta, *walk.odd)
    if walk.fault is not None:
        return InputError(f"malformed delta {delta_name}: {walk.fault[1]}")
    return None


def does_not_apply(delta_name, old_name, walk):
    """The InputError for the walk's first copy outside the old value; None if none."""
    if walk.outside is None:
        return None
    return InputError(
        f"delta {delta_name} does not apply to old file {old_name}: {walk.outside[1]}; "
        f"{WRONG_OLD_HINT}"
    )
