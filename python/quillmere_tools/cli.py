"""The ``quillmere-core`` command: diff, patch, dump, info and bench.

Exit status 0 on success, 1 for bad input (unreadable or oversized files, a malformed
delta, JSON that does not parse or encode), 2 for a wrong command line. Errors are one
line on standard error, never a traceback.
"""

import argparse
import os
import sys
import time

from quillmere_tools import (
    __version__,
    delta_refusals,
    diagnostics,
    forms,
    info,
    standard_streams,
    stop_signals,
)
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.forms import delta_form
from quillmere_tools.inputs import DELTA, VALUE, check_stdin_once, input_name, read_input
from quillmere_tools.json_input import load_json, lone_surrogate_error
from quillmere_tools.output import write_output
from quillmere_tools.standard_streams import say
from quillmere_tools.targets import prepare_output

PROG = "quillmere-core"
# dumps takes its nesting limit as an unsigned 64-bit integer.
MAX_DEPTH = 2**64 - 1


class _Parser(argparse.ArgumentParser):
    """argparse with its usage errors on one line."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")

    def _print_message(self, message, file=None):
        # argparse would drop a failed write of the help or version text silently.
        file = file or sys.stderr
        if message and file is not None:  # None: the process has no such stream
            file.write(message)


def _engine():
    try:
        import quillmere_core
    except ImportError as error:
        raise InputError(f"cannot load the quillmere_core extension: {error}") from None
    return quillmere_core


def _milliseconds(seconds):
    return f"{seconds * 1000:.1f} ms"


def _report(args, line):
    if not args.quiet:
        say(f"{args.command}: {line}")


def _diff_summary(old, new, delta, elapsed):
    ratio = f"{100 * len(delta) / len(new):.2f} %" if new else "n/a"
    return (
        f"old {len(old)} B, new {len(new)} B, delta {len(delta)} B ({delta_form(delta)}), "
        f"ratio {ratio}, time {_milliseconds(elapsed)}"
    )


def _patch_summary(old, delta, new, elapsed):
    return (
        f"old {len(old)} B, delta {len(delta)} B ({delta_form(delta)}), new {len(new)} B, "
        f"time {_milliseconds(elapsed)}"
    )


def _diff(delta_module, old, new, _names):
    try:
        return delta_module.diff(old, new)
    except ValueError as error:
        raise InputError(f"cannot diff: {error}") from None


def _patch(delta_module, old, delta, names):
    old_name, delta_name = names
    with diagnostics.captured() as said:
        try:
            new = delta_module.patch(old, delta)
        except ValueError as error:
            if forms.OUTSIDE_OLD in str(error):
                # The engine stops at that copy; what is wrong with the delta itself,
                # anywhere in it, comes first, as info tells it.
                info.check_delta(delta, delta_name)
                raise delta_refusals.does_not_apply(delta_name, old_name, error) from None
            raise InputError(f"malformed delta {delta_name}: {error}") from None
    if said.unimplemented:
        raise delta_refusals.unimplemented_codes(delta_name, said.unimplemented, said.first)
    return new


class _TwoInputs:
    """A command that reads OLD and a second input and writes what the engine makes of them."""

    def __init__(self, second, what, limit, make, summary):
        self.second = second  # the attribute of args that names the second input
        self.what = what
        self.limit = limit
        self.make = make  # (delta module, old, second, (old's name, second's name)) -> result
        self.summary = summary


def _run_two_inputs(args, command):
    second_path = getattr(args, command.second)
    check_stdin_once(args.old, second_path)
    output = prepare_output(args.output, inputs=[(args.old, "old file"), (second_path, command.what)])
    old = read_input(args.old, "old file", VALUE)
    second = read_input(second_path, command.what, command.limit)
    delta_module = _engine().delta
    start = time.perf_counter()
    result = command.make(delta_module, old, second, (input_name(args.old), input_name(second_path)))
    elapsed = time.perf_counter() - start
    view = memoryview(result).cast("B")
    write_output(output, view)
    _report(args, command.summary(old, second, view, elapsed))


DIFF = _TwoInputs("new", "new file", VALUE, _diff, _diff_summary)
PATCH = _TwoInputs("delta", "delta", DELTA, _patch, _patch_summary)


def run_diff(args):
    _run_two_inputs(args, DIFF)


def run_patch(args):
    _run_two_inputs(args, PATCH)


def run_dump(args):
    source = args.json if args.json is not None else "-"
    name = input_name(source)
    output = prepare_output(args.output, binary=not args.hex, inputs=[(source, "JSON")])
    data = read_input(source, "JSON")
    cbor_module = _engine().cbor
    start = time.perf_counter()
    value = load_json(data, name)
    parsed = time.perf_counter()
    try:
        encoded = cbor_module.dumps(value, indefinite=not args.definite, max_depth=args.max_depth)
    except RecursionError:
        raise InputError(f"cannot encode JSON {name}: nested too deeply") from None
    except (RuntimeError, TypeError, ValueError) as error:
        raise lone_surrogate_error(data, name) or InputError(f"cannot encode JSON {name}: {error}") from None
    encoded_at = time.perf_counter()
    write_output(output, (encoded.hex() + "\n").encode("ascii") if args.hex else encoded)
    lengths = "definite" if args.definite else "indefinite"
    _report(
        args,
        f"json {len(data)} B, cbor {len(encoded)} B ({lengths} lengths), "
        f"parse {_milliseconds(parsed - start)}, encode {_milliseconds(encoded_at - parsed)}",
    )


def run_bench(args):
    from quillmere_tools.bench import bench

    bench.run(quick=args.quick, out=args.out, datasets_dir=args.write_datasets)


def _version_text():
    """The tool's version, and the installed module's: its package's and the one its
    submodules carry, so that a tool and a module of different builds show it."""
    from importlib import metadata

    try:
        package = metadata.version("quillmere_core")
        import quillmere_core

        module = (
            f"quillmere_core {package} (cbor {quillmere_core.cbor.__version__!r}, "
            f"delta {quillmere_core.delta.__version__!r})"
        )
    except (ImportError, metadata.PackageNotFoundError) as error:
        module = f"quillmere_core not available: {error}"
    return f"{PROG} {__version__}\n{module}\n"


class _ShowVersion(argparse.Action):
    """--version, its lines as they are (argparse's own action would reflow them)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        parser._print_message(_version_text(), sys.stdout)
        parser.exit()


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


def _argument(*names, **options):
    return names, options


def _old():
    return _argument("old", metavar="OLD", help="old version ('-' for standard input)")


def _output(metavar, what):
    return _argument("-o", "--output", metavar=metavar, help=f"{what} (default: standard output)")


QUIET = _argument(
    "-q", "--quiet", action="store_true", help="do not print the summary line on standard error"
)


class _Command:
    def __init__(self, name, handler, help, description, arguments):
        self.name = name
        self.handler = handler
        self.help = help
        self.description = description
        self.arguments = arguments


COMMANDS = [
    _Command(
        "diff",
        run_diff,
        help="write the delta that turns OLD into NEW",
        description="Write the delta that turns OLD into NEW. A summary line on standard error "
        "gives the sizes, the delta's form (edit script, replacement, unchanged), the ratio of "
        "delta to new size and the time the engine took.",
        arguments=[
            _old(),
            _argument("new", metavar="NEW", help="new version ('-' for standard input)"),
            _output("DELTA", "delta file"),
            QUIET,
        ],
    ),
    _Command(
        "patch",
        run_patch,
        help="apply DELTA to OLD and write the new version",
        description="Apply DELTA to OLD and write the new version. A malformed delta is an error "
        "(exit status 1) and leaves no output file: the result goes to a temporary file beside "
        "the target, which is renamed into place only when complete.",
        arguments=[
            _old(),
            _argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
            _output("NEW", "new version"),
            QUIET,
        ],
    ),
    _Command(
        "dump",
        run_dump,
        help="encode a JSON document as CBOR",
        description="Encode a JSON document as CBOR with quillmere_core.cbor.dumps.",
        arguments=[
            _argument("json", metavar="JSON", nargs="?", help="JSON file (default: standard input)"),
            _output("OUT", "CBOR file"),
            _argument(
                "--definite",
                action="store_true",
                help="definite-length arrays and maps (default: indefinite, ending in a break byte)",
            ),
            _argument(
                "--max-depth",
                type=_depth,
                default=0,
                metavar="N",
                help="refuse values nested in more than N containers (default 0: no limit)",
            ),
            _argument("--hex", action="store_true", help="write the CBOR as one line of hexadecimal"),
            QUIET,
        ],
    ),
    _Command(
        "info",
        info.run,
        help="tell what DELTA holds and, with --old, whether it applies",
        description="Tell what DELTA holds, without applying it: its form (edit script, "
        "replacement, unchanged), the copies and literals and the bytes each covers, the items "
        "patch skips, the new value's size and the least old size that the copies need. With "
        "--old, also whether the delta applies to OLD; nothing is written. Exit status 0 for a "
        "valid delta (that applies), 1 for a malformed one or one that does not apply.",
        arguments=[
            _argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)"),
            _argument(
                "--old", metavar="OLD", help="check that DELTA applies to OLD ('-' for standard input)"
            ),
        ],
    ),
    _Command(
        "bench",
        run_bench,
        help="compare speed, memory and delta size with peer libraries",
        description="Compare cbor.dumps with cbor2, and delta.diff and delta.patch with bsdiff4, "
        "the xdelta3 command and difflib, on deterministic datasets. Writes a Markdown table and "
        "one PNG chart per family. Needs the 'bench' extra: pip install 'quillmere_core[bench]'.",
        arguments=[
            _argument("--quick", action="store_true", help="fewer repetitions and no 16 MiB dataset"),
            _argument(
                "--out",
                metavar="DIR",
                default=None,
                help="where to write results.md and the plots (default: bench/results if "
                "./bench exists, else ./quillmere-bench)",
            ),
            _argument(
                "--write-datasets",
                metavar="DIR",
                default=None,
                help="only write the diff datasets as DIR/NAME.old and DIR/NAME.new (with the "
                "64 MiB pairs unless --quick), for the C++ programs in bench/",
            ),
        ],
    ),
]


# The tool's own options, before the command.
OPTIONS = [
    _argument(
        "--version", action=_ShowVersion, help="show the versions of the tool and the module and exit"
    ),
]


def build_parser():
    parser = _Parser(
        prog=PROG,
        description="Binary deltas and CBOR encoding with the quillmere_core engine.",
        epilog="Exit status: 0 success, 1 bad input, 2 usage error.",
        allow_abbrev=False,
    )
    for names, options in OPTIONS:
        parser.add_argument(*names, **options)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    # Each command's own parser, so that its usage errors name it.
    parser.commands = {}
    for command in COMMANDS:
        sub = commands.add_parser(
            command.name, help=command.help, description=command.description, allow_abbrev=False
        )
        for names, options in command.arguments:
            sub.add_argument(*names, **options)
        sub.set_defaults(handler=command.handler)
        parser.commands[command.name] = sub
    return parser


def _silence_standard_output():
    """Send what is left for standard output to the null device, so that the
    interpreter's own flush at exit has nothing to fail on."""
    if sys.stdout is not None:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, sys.stdout.fileno())
        finally:
            os.close(null)


def _standard_output_failed(error):
    if not isinstance(error, BrokenPipeError):
        say(f"{PROG}: error: cannot write standard output: {error.strerror or error}")
    _silence_standard_output()
    return 1


def _flush_standard_output(status):
    """Help and version text go through the interpreter's buffered standard output:
    flush it here, so that a write failure is one line and status 1."""
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except OSError as error:
        return _standard_output_failed(error)
    return status


def _run(args):
    try:
        args.handler(args)
    except UsageError as error:
        say(f"{PROG} {args.command}: error: {error}")
        return 2
    except InputError as error:
        say(f"{PROG} {args.command}: error: {error}")
        return 1
    except MemoryError:
        say(f"{PROG} {args.command}: error: out of memory")
        return 1
    except stop_signals.Stopped as stop:
        return stop_signals.end_by(stop.number)
    except BrokenPipeError:
        # The reader went away: say nothing more.
        _silence_standard_output()
        return 1
    except KeyboardInterrupt:  # where the signals could not be set to their default action
        say(f"{PROG} {args.command}: interrupted")
        return 130
    except Exception as error:  # the promise is one line, never a traceback
        say(f"{PROG} {args.command}: internal error: {type(error).__name__}: {error}")
        return 1
    return 0


def _unrecognized(parser, args, argv, extra):
    """A usage error for EXTRA from the parser whose line it is on: the tool's own for
    words before the command (`-q diff`), else the command's."""
    before = argv[: argv.index(args.command)] if args.command in argv else []
    if any(word in before for word in extra):
        parser.error(f"unrecognized arguments before the command: {' '.join(extra)}")
    parser.commands[args.command].error(f"unrecognized arguments: {' '.join(extra)}")


def run(argv=None):
    """The tool on ARGV (default: the command line), with the stop signals as they are
    set; its exit status."""
    standard_streams.hold_closed_descriptors()
    parser = build_parser()
    try:
        args, extra = parser.parse_known_args(argv)
        if extra:
            _unrecognized(parser, args, sys.argv[1:] if argv is None else argv, extra)
        status = _run(args)
    except SystemExit as leaving:  # argparse after --help, --version or a usage error
        status = leaving.code
    except OSError as error:  # only argparse writes outside _run: help or version text
        return _standard_output_failed(error)
    return _flush_standard_output(status)


def main(argv=None):
    """The tool run inside a longer-lived process: the stop signals end it at once even
    while the engine runs (see stop_signals), and get their handlers back after it."""
    with stop_signals.at_default_action():
        return run(argv)
