"""`info DELTA [--old OLD]`: what a delta holds, from the module's walk, without applying it.

The walk is the one patch makes, and the refusals are patch's (delta_checks, and the
hash of a checked delta), so that `info DELTA --old OLD` passes exactly when
`patch OLD DELTA` would reach the module's patch.
"""

from quillmere_tools import checked_delta, delta_checks, engine
from quillmere_tools.commands.arguments import argument
from quillmere_tools.commands.patch import body_name
from quillmere_tools.inputs import DELTA, VALUE, check_stdin_once, input_name, read_input
from quillmere_tools.output import write_output
from quillmere_tools.targets import prepare_output

NAME = "info"
HELP = "tell what DELTA holds and, with --old, whether it was made from OLD"
DESCRIPTION = (
    "Tell what DELTA holds, without applying it: its form (edit script, replacement, "
    "unchanged), the copies and literals and the bytes each covers, the items patch skips, the "
    "new value's size, the least old size that the copies need, and the hashes of the old and "
    "new value that a checked delta carries (a plain one carries none). With --old, also "
    "whether OLD is the value the delta was made from (its hash, for a checked delta; only "
    "whether the copies fit, for a plain one); nothing is written. Exit status 0 for a valid "
    "delta (made from OLD), 1 for a malformed one or one that does not apply; a delta holding "
    "items that diff never writes is reported before it is refused."
)
ARGUMENTS = [
    argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
    argument("--old", metavar="OLD", help="check that DELTA was made from OLD ('-' for standard input)"),
]


def _bytes(count):
    return f"{count} byte" if count == 1 else f"{count} bytes"


def _skipped_line(walk, body):
    line = f"skipped items: {walk.skipped}"
    if walk.odd is not None and walk.odd[1] == "skipped":
        position = walk.odd[0]
        initial = body[position]
        name = delta_checks.skipped_item_name(initial)
        line += f", the first {name} (initial byte {initial:02x}) at byte {position}"
    return line


def report_lines(walk, old_size, body=b"", check=None):
    """The report: one 'name: value' line each."""
    form = walk.form if check is None else checked_delta.form(check, walk)
    if walk.form == "unchanged":
        new_size = "that of the old value" if old_size is None else _bytes(old_size)
    else:
        new_size = _bytes(walk.new_size)
    return [
        f"form: {form}",
        f"copies: {walk.copies} covering {_bytes(walk.copy_bytes)}",
        f"literals: {walk.literals} covering {_bytes(walk.literal_bytes)}",
        _skipped_line(walk, body),
        f"new size: {new_size}",
        f"least old size: {_bytes(walk.least_old_size)}",
        *_check_lines(check),
    ]


def _check_lines(check):
    if check is None:
        return ["check: none (a plain delta; nothing tells whether an old value is the one it was made from)"]
    return [
        f"check: {checked_delta.HASH_NAME} of the old and the new value (checked delta, version {checked_delta.VERSION})",
        f"old hash: {checked_delta.hash_text(check.old_hash)}",
        f"new hash: {checked_delta.hash_text(check.new_hash)}",
    ]


def checked_line(walk, old_name, old_size, hash_fits=None):
    """What --old checked: the hash of OLD for a checked delta (HASH_FITS says whether
    it is the one the delta carries); for a plain one (None), only that the copies fit."""
    if hash_fits is not None:
        if not hash_fits:
            return f"checked against old {old_name}: its hash differs; it is not the file this delta was made from"
        return f"checked against old {old_name}: its hash is the one the delta carries"
    if walk.outside is not None:
        return f"checked against old {old_name}: a copy reaches past its {_bytes(old_size)}"
    return f"checked against old {old_name}: the copies fit its {_bytes(old_size)} (a plain delta: nothing more can be checked)"


def describe(delta, delta_name, old=None, old_name=None):
    """The report lines for DELTA and the InputError that says why it is refused (with
    OLD: or does not apply), None when it is not. InputError raised, with no report,
    for a delta whose walk ends at a fault or that holds unimplemented codes."""
    check, body = checked_delta.split(delta, delta_name)
    old_size = None if old is None else len(old)
    walk = engine.walk(body, old_size)
    named = body_name(delta_name, check)
    hash_fits = None if check is None or old is None else check.fits_old(old)
    refused = delta_checks.refusal(walk, body, named)
    if hash_fits is False:  # patch says it first, whatever else is wrong
        refused = checked_delta.wrong_old(old_name, delta_name)
    if walk.fault is not None or walk.unimplemented:  # counts cut short, or junk
        raise refused
    lines = report_lines(walk, old_size, body, check)
    if old is None:
        return lines, refused
    lines.append(checked_line(walk, old_name, old_size, hash_fits))
    return lines, refused or delta_checks.does_not_apply(named, old_name, walk)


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
