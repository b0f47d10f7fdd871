"""`patch OLD DELTA`: DELTA applied to OLD. Every refusal is decided from the module's
walk before the module's patch runs, so patch itself never meets a delta the tool refuses."""

from quillmere_tools import delta_checks, engine
from quillmere_tools.commands import two_inputs
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, old, output
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import DELTA, input_name

NAME = "patch"
HELP = "apply DELTA to OLD and write the new version"
DESCRIPTION = (
    "Apply DELTA to OLD and write the new version. A malformed delta is an error (exit status "
    "1) and leaves no output file: the result goes to a temporary file beside the target, "
    "which is renamed into place only when complete."
)
ARGUMENTS = [
    old(),
    argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
    output("NEW", "new version"),
    QUIET,
]


def _with_order_hint(refused, old_value):
    """A refused DELTA, and an OLD that info would take for a delta: they may be swapped."""
    if old_value and delta_checks.refusal(engine.walk(old_value), old_value, "") is None:
        return InputError(f"{refused} {delta_checks.ORDER_HINT}")
    return refused


def check(old_value, delta, names):
    """The module's walk over DELTA; InputError for every reason to refuse it with
    OLD_VALUE. NAMES: how OLD and DELTA are named."""
    old_name, delta_name = names
    walk = engine.walk(delta, len(old_value))
    refused = delta_checks.refusal(walk, delta, delta_name)
    if refused is not None:
        raise _with_order_hint(refused, old_value)
    outside = delta_checks.does_not_apply(delta_name, old_name, walk)
    if outside is not None:
        raise outside
    return walk


def _make(args, old_value, delta):
    names = input_name(args.old), input_name(args.delta)
    walk = check(old_value, delta, names)
    try:
        return engine.load().delta.patch(old_value, delta), walk.form
    except ValueError as error:  # the walk refuses all the module does: kept for safety
        raise InputError(f"malformed delta {names[1]}: {error}") from None


def _summary(old_value, delta, new_value, form, elapsed):
    return (
        f"old {len(old_value)} B, delta {len(delta)} B ({form}), new {len(new_value)} B, "
        f"time {milliseconds(elapsed)}"
    )


run = two_inputs.TwoInputs("delta", "delta", DELTA, _make, _summary)
