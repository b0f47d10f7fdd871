"""`diff OLD NEW`: the delta that turns OLD into NEW."""

from quillmere_tools import checked_delta, engine
from quillmere_tools.commands import two_inputs
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, old, output
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.inputs import VALUE

NAME = "diff"
HELP = "write the delta that turns OLD into NEW"
DESCRIPTION = (
    "Write the delta that turns OLD into NEW. By default the fast differ (delta.diff_fast) "
    "writes it: copies found by hashing, often a smaller delta than the minimal edit script's "
    "and much sooner; --exact takes the exact differ (delta.diff) and its bytes. The delta is "
    "checked: a prefix that patch skips carries the hashes of OLD and NEW, so that "
    "quillmere-core patch refuses a wrong OLD and a damaged delta, while delta.patch applies "
    "it as it stands; --plain writes the differ's bytes alone. A summary line on standard "
    "error gives the sizes, the delta's form (edit script, replacement, unchanged), the "
    "differ, whether it is checked, the ratio of delta to new size and the time taken."
)
ARGUMENTS = [
    old(),
    argument("new", metavar="NEW", help="new version ('-' for standard input)"),
    output("DELTA", "delta file"),
    argument(
        "--exact",
        action="store_true",
        help="use the exact differ (delta.diff): the minimal edit script, slower",
    ),
    argument("--fast", action="store_true", help="use the fast differ (the default)"),
    argument(
        "--plain",
        action="store_true",
        help="write the differ's bytes alone, without the check (the hashes of OLD and NEW)",
    ),
    QUIET,
]


def _make(args, old_value, new_value):
    delta = engine.load().delta
    differ = delta.diff if args.exact else delta.diff_fast
    try:
        made = differ(old_value, new_value)
    except ValueError as error:
        raise InputError(f"cannot diff: {error}") from None
    form = f"{engine.walk(made).form}, {'exact' if args.exact else 'fast'} differ"
    if args.plain:
        return (made,), f"{form}, plain"
    return checked_delta.checked(old_value, new_value, made), f"{form}, checked"


def _summary(old_value, new_value, delta_size, form, elapsed):
    ratio = f"{100 * delta_size / len(new_value):.2f} %" if new_value else "n/a"
    return (
        f"old {len(old_value)} B, new {len(new_value)} B, delta {delta_size} B ({form}), "
        f"ratio {ratio}, time {milliseconds(elapsed)}"
    )


_diff = two_inputs.TwoInputs("new", "new file", VALUE, _make, _summary)


def run(args):
    if args.exact and args.fast:
        raise UsageError("--exact and --fast choose different differs; give one")
    _diff(args)
