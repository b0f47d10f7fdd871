"""`diff OLD NEW`: the delta that turns OLD into NEW."""

from quillmere_tools import engine
from quillmere_tools.commands import two_inputs
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, old, output
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import VALUE

NAME = "diff"
HELP = "write the delta that turns OLD into NEW"
DESCRIPTION = (
    "Write the delta that turns OLD into NEW. A summary line on standard error gives the "
    "sizes, the delta's form (edit script, replacement, unchanged), the ratio of delta to new "
    "size and the time the engine took. With --fast, the fast differ writes a delta in the "
    "same format, often smaller and much sooner, though not the minimal edit script; the "
    "summary then says so."
)
ARGUMENTS = [
    old(),
    argument("new", metavar="NEW", help="new version ('-' for standard input)"),
    output("DELTA", "delta file"),
    argument(
        "--fast",
        action="store_true",
        help="use the fast differ (delta.diff_fast): copies found by hashing, not the minimal "
        "edit script; patch applies its deltas unchanged",
    ),
    QUIET,
]


def _make(args, old_value, new_value):
    delta = engine.load().delta
    differ = delta.diff_fast if args.fast else delta.diff
    try:
        made = differ(old_value, new_value)
    except ValueError as error:
        raise InputError(f"cannot diff: {error}") from None
    form = engine.walk(made).form
    return made, f"{form}, fast differ" if args.fast else form


def _summary(old_value, new_value, delta, form, elapsed):
    ratio = f"{100 * len(delta) / len(new_value):.2f} %" if new_value else "n/a"
    return (
        f"old {len(old_value)} B, new {len(new_value)} B, delta {len(delta)} B ({form}), "
        f"ratio {ratio}, time {milliseconds(elapsed)}"
    )


run = two_inputs.TwoInputs("new", "new file", VALUE, _make, _summary)
