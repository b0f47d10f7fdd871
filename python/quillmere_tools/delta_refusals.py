"""The one-line refusals of a delta that patch and info share, so that both commands
say the same of the same delta. (An empty delta is refused where it is read: see
inputs.DELTA.)"""

from quillmere_tools import forms
from quillmere_tools.errors import InputError


def unimplemented_codes(delta_name, count, first):
    """A delta with COUNT initial bytes that the module's CBOR reader does not implement,
    FIRST the first of them: diff never writes one, and the module would only read on."""
    plural = "" if count == 1 else "s"
    return InputError(
        f"malformed delta {delta_name}: {count} unimplemented CBOR code{plural}, the first "
        f"{first:02x}; it is probably not a delta"
    )


def does_not_apply(delta_name, old_name, fault):
    """A delta whose copy lies outside the old value given."""
    return InputError(
        f"delta {delta_name} does not apply to old file {old_name}: {fault}; "
        f"{forms.WRONG_OLD_HINT}"
    )
