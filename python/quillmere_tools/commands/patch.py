"""`patch OLD DELTA`: DELTA applied to OLD. Every refusal is decided from the module's
walk before the module's patch runs, so patch itself never meets a delta the tool
refuses; a checked delta's hashes are compared before anything is written."""

from quillmere_tools import checked_delta, delta_checks, engine
from quillmere_tools.commands import two_inputs
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, old, output
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import DELTA, input_name

NAME = "patch"
HELP = "apply DELTA to OLD and write the new version"
DESCRIPTION = (
    "Apply DELTA to OLD and write the new version. A checked delta (what diff writes unless "
    "--plain) names OLD and the new version by hash: an OLD other than the one diff saw is "
    "refused before anything is written, and so is a result whose hash differs (a damaged "
    "delta). A malformed delta is an error (exit status 1) and leaves no output file: the "
    "result goes to a temporary file beside the target, which is renamed into place only "
    "when complete and checked."
)
ARGUMENTS = [
    old(),
    argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
    output("NEW", "new version"),
    QUIET,
]


def _passes_for_a_delta(value):
    if checked_delta.is_checked(value):
        return True
    return bool(value) and delta_checks.refusal(engine.walk(value), value, "") is None


def _with_order_hint(refused, old_value):
    """A refused DELTA, and an OLD that info would take for a delta: they may be swapped."""
    if _passes_for_a_delta(old_value):
        return InputError(f"{refused} {delta_checks.ORDER_HINT}")
    return refused


def body_name(delta_name, check):
    """How the messages about the items of a delta name it: a checked delta's items
    are counted from the end of its check."""
    if check is None:
        return delta_name
    return f"{delta_name} (bytes counted after its {checked_delta.PREFIX_SIZE}-byte check)"


def check(old_value, delta, names):
    """The check that DELTA carries (None for a plain delta) and the module's walk over
    its items; InputError for every reason to refuse it with OLD_VALUE (an OLD whose
    hash differs first). NAMES: how OLD and DELTA are named."""
    old_name, delta_name = names
    try:
        verified, body = checked_delta.split(delta, delta_name)
    except InputError as refused:
        raise _with_order_hint(refused, old_value) from None
    if verified is not None and not verified.fits_old(old_value):
        raise checked_delta.wrong_old(old_name, delta_name)
    walk = engine.walk(body, len(old_value))
    refused = delta_checks.refusal(walk, body, body_name(delta_name, verified))
    if refused is not None:
        raise _with_order_hint(refused, old_value)
    outside = delta_checks.does_not_apply(body_name(delta_name, verified), old_name, walk)
    if outside is not None:
        raise outside
    return verified, walk


def _make(args, old_value, delta):
    names = input_name(args.old), input_name(args.delta)
    verified, walk = check(old_value, delta, names)
    try:
        # A checked delta as it stands: patch skips its check.
        new_value = engine.load().delta.patch(old_value, delta)
    except ValueError as error:  # the walk refuses all the module does: kept for safety
        raise InputError(f"malformed delta {names[1]}: {error}") from None
    if verified is None:
        return (new_value,), f"{walk.form}, no check"
    if not verified.fits_new(new_value):
        raise checked_delta.wrong_new(names[1], verified, new_value)
    return (new_value,), f"{checked_delta.form(verified, walk)}, checked"


def _summary(old_value, delta, new_size, form, elapsed):
    return (
        f"old {len(old_value)} B, delta {len(delta)} B ({form}), new {new_size} B, "
        f"time {milliseconds(elapsed)}"
    )


run = two_inputs.TwoInputs("delta", "delta", DELTA, _make, _summary)
