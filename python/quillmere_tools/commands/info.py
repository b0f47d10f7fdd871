"""`info DELTA [--old OLD]`: what a delta holds, from the module's walk, without applying it.

The walk is the one patch makes, and the refusals are patch's (delta_checks), so that
`info DELTA --old OLD` passes exactly when `patch OLD DELTA` would succeed.
"""

from quillmere_tools import delta_checks, engine
from quillmere_tools.commands.arguments import argument
from quillmere_tools.inputs import DELTA, VALUE, check_stdin_once, input_name, read_input
from quillmere_tools.output import write_output
from quillmere_tools.targets import prepare_output

NAME = "info"
HELP = "tell what DELTA holds and, with --old, whether its copies fit OLD"
DESCRIPTION = (
    "Tell what DELTA holds, without applying it: its form (edit script, replacement, "
    "unchanged), the copies and literals and the bytes each covers, the items patch skips, the "
    "new value's size and the least old size that the copies need. With --old, also whether "
    "the copies fit OLD (a delta holds no checksum, so that is all that can be checked); "
    "nothing is written. Exit status 0 for a valid delta (whose copies fit), 1 for a malformed "
    "one or one that does not apply."
)
ARGUMENTS = [
    argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
    argument("--old", metavar="OLD", help="check that DELTA's copies fit OLD ('-' for standard input)"),
]


def _bytes(count):
    return f"{count} byte" if count == 1 else f"{count} bytes"


def report_lines(walk, old_size):
    """The report: one 'name: value' line each."""
    if walk.form == "unchanged":
        new_size = "that of the old value" if old_size is None else _bytes(old_size)
    else:
        new_size = _bytes(walk.new_size)
    return [
        f"form: {walk.form}",
        f"copies: {walk.copies} covering {_bytes(walk.copy_bytes)}",
        f"literals: {walk.literals} covering {_bytes(walk.literal_bytes)}",
        f"skipped items: {walk.skipped}",
        f"new size: {new_size}",
        f"least old size: {_bytes(walk.least_old_size)}",
    ]


def checked_line(walk, old_name, old_size):
    """What --old checked: only that the copies fit, since a delta holds no checksum."""
    if walk.outside is not None:
        return f"checked against old {old_name}: a copy reaches past its {_bytes(old_size)}"
    return f"checked against old {old_name}: the copies fit its {_bytes(old_size)} (no checksum exists to check more)"


def describe(delta, delta_name, old=None, old_name=None):
    """The report lines for DELTA and, with OLD, the InputError that says why it does
    not apply (None when it does). InputError raised for a malformed delta."""
    old_size = None if old is None else len(old)
    walk = engine.walk(delta, old_size)
    refused = delta_checks.refusal(walk, delta, delta_name)
    if refused is not None:
        raise refused
    lines = report_lines(walk, old_size)
    if old is None:
        return lines, None
    lines.append(checked_line(walk, old_name, old_size))
    return lines, delta_checks.does_not_apply(delta_name, old_name, walk)


def run(args):
    """The report on standard output; exit status 1 (through InputError) for a malformed
    delta or one that does not apply to OLD."""
    check_stdin_once(args.delta, args.old)
    inputs = [(args.delta, "delta")] + ([] if args.old is None else [(args.old, "old file")])
    output = prepare_output(None, binary=False, inputs=inputs)
    delta = read_input(args.delta, "delta", DELTA)
    old = None if args.old is None else read_input(args.old, "old file", VALUE)
    old_name = None if args.old is None else input_name(args.old)
    lines, refusal = describe(delta, input_name(args.delta), old, old_name)
    write_output(output, ("\n".join(lines) + "\n").encode())
    if refusal is not None:
        raise refusal
