"""`load CBOR`: one CBOR item decoded, written as JSON or in diagnostic notation."""

import time

from quillmere_tools import engine
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, output, report
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.inputs import CBOR, input_name, read_input
from quillmere_tools.json_output import BYTE_FORMS, json_text
from quillmere_tools.output import write_output
from quillmere_tools.targets import prepare_output

NAME = "load"
HELP = "decode one CBOR item and write it as JSON"
DESCRIPTION = (
    "Decode one CBOR item with quillmere_core.cbor.loads and write it as JSON. "
    "Byte strings, NaN, infinities and map keys other than text have no JSON form and are "
    "refused (byte strings are written as text with --bytes); undefined is written as null, "
    "as null is."
)
ARGUMENTS = [
    argument("cbor", metavar="CBOR", help="CBOR file ('-' for standard input)"),
    output("JSON", "JSON file"),
    argument(
        "--bytes",
        choices=sorted(BYTE_FORMS),
        metavar="FORM",
        help="write byte strings as text in FORM: hex or base64 (default: refuse them)",
    ),
    argument(
        "--diag",
        action="store_true",
        help="write CBOR diagnostic notation instead of JSON (byte strings, NaN and any map key included)",
    ),
    QUIET,
]


def _text(cbor_module, args, data, name):
    try:
        if args.diag:
            return (cbor_module._diagnose(data) + "\n").encode("utf-8")
        value = cbor_module.loads(data)
    except ValueError as error:
        raise InputError(f"invalid CBOR {name}: {error}") from None
    return json_text(value, data, name, args.bytes)


def run(args):
    if args.diag and args.bytes is not None:
        raise UsageError("--bytes has no effect with --diag, which writes byte strings as h'..'")
    name = input_name(args.cbor)
    output_to = prepare_output(args.output, binary=False, inputs=[(args.cbor, "CBOR")])
    data = read_input(args.cbor, "CBOR", CBOR)
    cbor_module = engine.load().cbor
    start = time.perf_counter()
    text = _text(cbor_module, args, data, name)
    made = time.perf_counter()
    write_output(output_to, text)
    form = "diagnostic notation" if args.diag else "json"
    report(args, f"cbor {len(data)} B, {form} {len(text)} B, decode {milliseconds(made - start)}")
