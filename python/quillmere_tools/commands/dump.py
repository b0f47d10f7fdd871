"""`dump [JSON]`: a JSON document encoded as CBOR; with --seq, JSON Lines encoded as a
CBOR sequence as the input is read."""

import argparse
import time

from quillmere_tools import engine
from quillmere_tools.commands.arguments import QUIET, argument, milliseconds, output, report
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import input_name, opened_input, read_input
from quillmere_tools.json_input import load_json, lone_surrogate_error
from quillmere_tools.json_places import INT_RANGE_WORDS, in_order, int_out_of_range, pointer
from quillmere_tools.output import streamed_output, write_in_pieces, write_output
from quillmere_tools.targets import prepare_output

# dumps takes its nesting limit as an unsigned 64-bit integer.
MAX_DEPTH = 2**64 - 1


def _depth(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 (no limit) or more")
    if value > MAX_DEPTH:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_DEPTH}")
    return value


NAME = "dump"
HELP = "encode a JSON document as CBOR"
DESCRIPTION = "Encode a JSON document as CBOR with quillmere_core.cbor.dumps."
ARGUMENTS = [
    argument("json", metavar="JSON", nargs="?", help="JSON file (default: standard input)"),
    output("OUT", "CBOR file"),
    argument(
        "--definite",
        action="store_true",
        help="definite-length arrays and maps (default: indefinite, ending in a break byte)",
    ),
    argument(
        "--max-depth",
        type=_depth,
        default=0,
        metavar="N",
        help="refuse values nested in more than N containers (default 0: no limit)",
    ),
    argument("--hex", action="store_true", help="write the CBOR as one line of hexadecimal (with --seq: a line per item)"),
    argument(
        "--seq",
        action="store_true",
        help="read JSON Lines (one document per line; blank lines are skipped) and write a CBOR "
        "sequence, one item per line, as the input is read",
    ),
    QUIET,
]


def _refusal(value, max_depth):
    """What keeps dumps from encoding VALUE, in the tool's words with the place of the
    first fault, or None: an integer out of range, or nesting past MAX_DEPTH."""
    for item, place, depth in in_order(value):
        if int_out_of_range(item):
            return f"the integer {item} is outside the range that dump writes, {INT_RANGE_WORDS}: at {pointer(place)}"
        if 0 < max_depth < depth:
            return f"nested in more than {max_depth} arrays and objects (--max-depth {max_depth}): at {pointer(place)}"
    return None


def _encode(cbor_module, args, data, value, name):
    try:
        return cbor_module.dumps(value, indefinite=not args.definite, max_depth=args.max_depth)
    except RecursionError:
        raise InputError(f"cannot encode JSON {name}: nested too deeply") from None
    except (RuntimeError, TypeError, ValueError) as error:
        surrogate = lone_surrogate_error(data, name)
        if surrogate is not None:
            raise surrogate from None
        refusal = _refusal(value, args.max_depth)
        raise InputError(f"cannot encode JSON {name}: {refusal or error}") from None


def _sequence_items(cbor_module, args, handle, name):
    """Each non-blank line's item as CBOR (or its hexadecimal line)."""
    for number, line in enumerate(handle, 1):
        document = line.rstrip(b"\r\n")  # a fault at the end is then named on its line
        if not document.strip():
            continue
        place = f"{name} line {number}"
        encoded = _encode(cbor_module, args, document, load_json(document, place), place)
        yield (encoded.hex() + "\n").encode("ascii") if args.hex else encoded


def _run_sequence(args, source, name, output_to):
    cbor_module = engine.load().cbor
    start = time.perf_counter()
    with opened_input(source, "JSON") as handle, streamed_output(output_to) as write:
        count, written = write_in_pieces(_sequence_items(cbor_module, args, handle, name), write)
    lengths = "definite" if args.definite else "indefinite"
    report(
        args,
        f"{count} items, cbor {written} B ({lengths} lengths), "
        f"parse and encode {milliseconds(time.perf_counter() - start)}",
    )


def run(args):
    source = args.json if args.json is not None else "-"
    name = input_name(source)
    output_to = prepare_output(args.output, binary=not args.hex, inputs=[(source, "JSON")])
    if args.seq:
        _run_sequence(args, source, name, output_to)
        return
    data = read_input(source, "JSON")
    cbor_module = engine.load().cbor
    start = time.perf_counter()
    value = load_json(data, name)
    parsed = time.perf_counter()
    encoded = _encode(cbor_module, args, data, value, name)
    encoded_at = time.perf_counter()
    write_output(output_to, (encoded.hex() + "\n").encode("ascii") if args.hex else encoded)
    lengths = "definite" if args.definite else "indefinite"
    report(
        args,
        f"json {len(data)} B, cbor {len(encoded)} B ({lengths} lengths), "
        f"parse {milliseconds(parsed - start)}, encode {milliseconds(encoded_at - parsed)}",
    )
