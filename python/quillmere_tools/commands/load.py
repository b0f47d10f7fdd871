"""`load CBOR`: the items of a CBOR sequence decoded, written as JSON Lines or in
diagnostic notation, one line per item, as the input is read."""

import time

from quillmere_tools import engine
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, output, report
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.inputs import CBOR, input_name, limited_input
from quillmere_tools.json_output import BYTE_FORMS, json_text
from quillmere_tools.output import streamed_output, write_in_pieces
from quillmere_tools.targets import prepare_output

NAME = "load"
HELP = "decode CBOR items and write them as JSON Lines"
DESCRIPTION = (
    "Decode the items of a CBOR sequence (one item, or several one after another) with "
    "quillmere_core.cbor.iter_load and write each as one line of JSON (JSON Lines). "
    "Byte strings, NaN, infinities and map keys other than text have no JSON form and are "
    "refused (byte strings are written as text with --bytes); undefined is written as null, "
    "as null is. The input is read as it is written out, so memory stays at the largest item."
)
ARGUMENTS = [
    argument("cbor", metavar="CBOR", help="CBOR file ('-' for standard input)"),
    output("JSON", "JSON Lines file"),
    argument(
        "--bytes",
        choices=sorted(BYTE_FORMS),
        metavar="FORM",
        help="write byte strings as text in FORM: hex or base64 (default: refuse them)",
    ),
    argument(
        "--diag",
        action="store_true",
        help="write CBOR diagnostic notation instead of JSON, one item per line (byte strings, NaN and any map key included)",
    ),
    QUIET,
]


def _lines(cbor_module, args, handle, name):
    """Each item's line, in UTF-8."""
    items = cbor_module._iter_diagnose(handle) if args.diag else cbor_module.iter_load(handle)
    try:
        for item in items:
            yield (item + "\n").encode("utf-8") if args.diag else json_text(item, name, args.bytes)
    except ValueError as error:
        raise InputError(f"invalid CBOR {name}: {error}") from None


def run(args):
    if args.diag and args.bytes is not None:
        raise UsageError("--bytes has no effect with --diag, which writes byte strings as h'..'")
    name = input_name(args.cbor)
    output_to = prepare_output(args.output, binary=False, inputs=[(args.cbor, "CBOR")])
    cbor_module = engine.load().cbor
    start = time.perf_counter()
    with limited_input(args.cbor, "CBOR", CBOR) as handle, streamed_output(output_to) as write:
        items, written = write_in_pieces(_lines(cbor_module, args, handle, name), write)
    form = "diagnostic notation" if args.diag else "json"
    report(args, f"{items} items, {form} {written} B, decode and write {milliseconds(time.perf_counter() - start)}")
