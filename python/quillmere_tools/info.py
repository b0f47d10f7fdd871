"""`info`: what a delta holds, read item by item as patch reads it, without applying it.

The walk follows the rules of docs/delta-format.md and reports the first fault in the
order of the delta, in patch's own words, so that `info DELTA --old OLD` says yes
exactly when `patch OLD DELTA` would succeed.
"""

from dataclasses import dataclass

from quillmere_tools import delta_refusals, forms
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import (
    DELTA,
    ENGINE_LIMIT,
    VALUE,
    check_stdin_once,
    input_name,
    read_input,
)
from quillmere_tools.output import write_output
from quillmere_tools.targets import prepare_output

# Item sizes of the floats: half, single, double.
_FLOAT_SIZES = {0xF9: 3, 0xFA: 5, 0xFB: 9}


def _unimplemented(initial):
    """The simple values the module's reader does not implement (E0 to F3, and F8)."""
    return 0xE0 <= initial <= 0xF3 or initial == 0xF8


@dataclass
class Contents:
    """What the items of a delta add up to."""

    copies: int = 0
    copy_bytes: int = 0
    literals: int = 0
    literal_bytes: int = 0
    skipped: int = 0
    least_old_size: int = 0
    unimplemented: int = 0
    first_unimplemented: int = -1  # the first of them

    @property
    def new_size(self):
        return self.copy_bytes + self.literal_bytes


class DeltaFault(Exception):
    """The first fault of a delta, in patch's words."""


class OutsideOld(DeltaFault):
    """A copy that reaches past the end of the old value given."""


def _item(data, position):
    """(major type, argument, size) of the item at POSITION, as patch reads it; the
    argument is an unsigned integer's value or a definite string's length, else None.
    None when the item runs past the end of DATA."""
    initial = data[position]
    major = initial >> 5
    if major == 6 or (major == 7 and initial not in _FLOAT_SIZES):
        return major, None, 1  # a tag is its initial byte alone; so is a simple value
    if major == 7:
        size = _FLOAT_SIZES[initial]
        return (major, None, size) if position + size <= len(data) else None
    head = forms.read_head(data, position)
    if head is None:
        return None
    _, _, argument, head_size = head
    if major == 0:
        return major, argument or 0, head_size  # 1C to 1F: an offset or length of 0
    if major in (2, 3) and argument is not None:
        if position + head_size + argument > len(data):
            return None
        return major, argument, head_size + argument
    return major, None, head_size


class _Walk:
    """One pass over a delta's items, summing them into `contents`."""

    def __init__(self, data, old_size):
        self.data = data
        self.old_size = old_size
        self.contents = Contents()

    def truncated(self, position):
        return DeltaFault(
            f"truncated delta: the item at byte {position} of the delta runs past its end "
            f"({len(self.data)} bytes)"
        )

    def add_output(self, length, position):
        total = self.contents.new_size + length
        if total > ENGINE_LIMIT:
            raise DeltaFault(
                f"patched value too long: the item at byte {position} of the delta makes it "
                f"{min(total, 2**64 - 1)} bytes; at most {ENGINE_LIMIT} are allowed"
            )

    def copy(self, offset, position, offset_size):
        """The copy whose offset is at POSITION; the position after its length."""
        length_at = position + offset_size
        length_item = None
        if length_at < len(self.data):
            length_item = _item(self.data, length_at)
            if length_item is None:
                raise self.truncated(length_at)
        if length_item is None or length_item[0] != 0:
            raise DeltaFault(
                f"bad delta: the copy offset at byte {position} of the delta is not followed "
                "by an unsigned integer length"
            )
        length = length_item[1]
        if self.old_size is not None and offset + length > self.old_size:
            raise OutsideOld(
                f"bad delta: the copy at byte {position} of the delta (offset {offset}, length "
                f"{length}) {forms.OUTSIDE_OLD} ({self.old_size} bytes)"
            )
        self.add_output(length, position)
        contents = self.contents
        contents.copies += 1
        contents.copy_bytes += length
        contents.least_old_size = max(contents.least_old_size, offset + length)
        return length_at + length_item[2]

    def run(self):
        data, contents, position = self.data, self.contents, 0
        while position < len(data):
            item = _item(data, position)
            if item is None:
                raise self.truncated(position)
            major, argument, size = item
            if major == 0:
                position = self.copy(argument, position, size)
                continue
            if major in (2, 3) and argument is not None:
                self.add_output(argument, position)
                contents.literals += 1
                contents.literal_bytes += argument
            else:
                contents.skipped += 1
                if _unimplemented(data[position]):
                    if contents.unimplemented == 0:
                        contents.first_unimplemented = data[position]
                    contents.unimplemented += 1
            position += size
        return contents


def read_contents(delta, old_size=None):
    """The Contents of DELTA (not the unchanged form), or the DeltaFault of its first
    fault. With OLD_SIZE, a copy outside an old value of that size is a fault too."""
    return _Walk(memoryview(delta).cast("B"), old_size).run()


def _bytes(count):
    return f"{count} byte" if count == 1 else f"{count} bytes"


def report_lines(form, contents, old_size):
    """The report: one 'name: value' line each."""
    if form == "unchanged":
        new_size = "that of the old value" if old_size is None else _bytes(old_size)
    else:
        new_size = _bytes(contents.new_size)
    return [
        f"form: {form}",
        f"copies: {contents.copies} covering {_bytes(contents.copy_bytes)}",
        f"literals: {contents.literals} covering {_bytes(contents.literal_bytes)}",
        f"skipped items: {contents.skipped}",
        f"new size: {new_size}",
        f"least old size: {_bytes(contents.least_old_size)}",
    ]


def _contents(delta, delta_name, old_size):
    """The Contents of DELTA, with the OutsideOld fault of its first copy past OLD_SIZE
    (None: no old value given, and no such fault). InputError for a malformed delta."""
    try:
        return read_contents(delta, old_size), None
    except OutsideOld as outside:
        # Whatever the old value, the delta may still be malformed further on.
        return _contents(delta, delta_name, None)[0], outside
    except DeltaFault as fault:
        raise InputError(f"malformed delta {delta_name}: {fault}") from None


def check_delta(delta, delta_name, old_size=None):
    """The Contents of DELTA (not the unchanged form), with the OutsideOld fault of its
    first copy past OLD_SIZE, if any. InputError for what is wrong whatever the old
    value: a malformed delta, or one that holds unimplemented codes."""
    contents, outside = _contents(delta, delta_name, old_size)
    if contents.unimplemented:
        raise delta_refusals.unimplemented_codes(
            delta_name, contents.unimplemented, contents.first_unimplemented
        )
    return contents, outside


def describe(delta, delta_name, old=None, old_name=None):
    """The report lines for DELTA and, with OLD, the InputError that says why it does
    not apply (None when it does). InputError raised for a malformed delta."""
    form = forms.delta_form(delta)
    old_size = None if old is None else len(old)
    contents, outside = Contents(), None
    if form != "unchanged":
        contents, outside = check_delta(delta, delta_name, old_size)
    lines = report_lines(form, contents, old_size)
    if old is None:
        return lines, None
    lines.append(f"applies to old {old_name}: {'no' if outside else 'yes'}")
    return lines, outside and delta_refusals.does_not_apply(delta_name, old_name, outside)


def run(args):
    """The `info` command: the report on standard output; exit status 1 (through
    InputError) for a malformed delta or one that does not apply to OLD."""
    check_stdin_once(args.delta, args.old)
    output = prepare_output(None, binary=False)
    delta = read_input(args.delta, "delta", DELTA)
    old = None if args.old is None else read_input(args.old, "old file", VALUE)
    old_name = None if args.old is None else input_name(args.old)
    lines, refusal = describe(delta, input_name(args.delta), old, old_name)
    write_output(output, ("\n".join(lines) + "\n").encode())
    if refusal is not None:
        raise refusal

