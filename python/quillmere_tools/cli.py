"""The ``quillmere-core`` command: diff, patch, dump, info and bench.

Exit status 0 on success, 1 for bad input (unreadable or oversized files, a malformed
delta, JSON that does not parse or encode), 2 for a wrong command line. Errors are one
line on standard error, never a traceback.
"""

import argparse
import os
import sys
import time

from quillmere_tools import __version__, forms, info, stop_signals
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.forms import delta_form
from quillmere_tools.inputs import DELTA, VALUE, read_input
from quillmere_tools.json_input import load_json, lone_surrogate_error
from quillmere_tools.output import prepare_output, write_output

PROG = "quillmere-core"
# dumps takes its nesting limit as an unsigned 64-bit integer.
MAX_DEPTH = 2**64 - 1


class _Parser(argparse.ArgumentParser):
    """argparse with its usage errors on one line."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")

    def _print_message(self, message, file=None):
        # argparse would drop a failed write of the help or version text silently.
        if message:
            (file or sys.stderr).write(message)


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
        print(f"{args.command}: {line}", file=sys.stderr, flush=True)


def _check_stdin_once(*paths):
    if sum(path == "-" for path in paths) > 1:
        raise UsageError("standard input ('-') can stand for one input only")


def run_diff(args):
    _check_stdin_once(args.old, args.new)
    output = prepare_output(args.output)
    old = read_input(args.old, "old file", VALUE)
    new = read_input(args.new, "new file", VALUE)
    delta_module = _engine().delta
    start = time.perf_counter()
    try:
        delta = delta_module.diff(old, new)
    except ValueError as error:
        raise InputError(f"cannot diff: {error}") from None
    elapsed = time.perf_counter() - start
    view = memoryview(delta).cast("B")
    write_output(output, view)
    ratio = f"{100 * len(view) / len(new):.2f} %" if new else "n/a"
    _report(
        args,
        f"old {len(old)} B, new {len(new)} B, delta {len(view)} B ({delta_form(view)}), "
        f"ratio {ratio}, time {_milliseconds(elapsed)}",
    )


def run_patch(args):
    _check_stdin_once(args.old, args.delta)
    output = prepare_output(args.output)
    old = read_input(args.old, "old file", VALUE)
    delta = read_input(args.delta, "delta", DELTA)
    delta_module = _engine().delta
    start = time.perf_counter()
    try:
        new = delta_module.patch(old, delta)
    except ValueError as error:
        if forms.OUTSIDE_OLD in str(error):
            raise InputError(info.does_not_apply(repr(args.delta), repr(args.old), error)) from None
        raise InputError(f"malformed delta {args.delta!r}: {error}") from None
    elapsed = time.perf_counter() - start
    view = memoryview(new).cast("B")
    write_output(output, view)
    _report(
        args,
        f"old {len(old)} B, delta {len(delta)} B ({delta_form(delta)}), new {len(view)} B, "
        f"time {_milliseconds(elapsed)}",
    )


def run_dump(args):
    source = args.json if args.json is not None else "-"
    name = "on standard input" if source == "-" else repr(source)
    output = prepare_output(args.output, binary=not args.hex)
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


def _add_quiet(parser):
    parser.add_argument(
        "-q", "--quiet", action="store_true", help="do not print the summary line on standard error"
    )


def build_parser():
    parser = _Parser(
        prog=PROG,
        description="Binary deltas and CBOR encoding with the quillmere_core engine.",
        epilog="Exit status: 0 success, 1 bad input, 2 usage error.",
        allow_abbrev=False,
    )
    parser.add_argument(
        "--version", action=_ShowVersion, help="show the versions of the tool and the module and exit"
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    parser.commands = {}
    diff = commands.add_parser(
        "diff",
        help="write the delta that turns OLD into NEW",
        description="Write the delta that turns OLD into NEW. A summary line on standard error "
        "gives the sizes, the delta's form (edit script, replacement, unchanged), the ratio of "
        "delta to new size and the time the engine took.",
        allow_abbrev=False,
    )
    diff.add_argument("old", metavar="OLD", help="old version ('-' for standard input)")
    diff.add_argument("new", metavar="NEW", help="new version ('-' for standard input)")
    diff.add_argument("-o", "--output", metavar="DELTA", help="delta file (default: standard output)")
    _add_quiet(diff)
    diff.set_defaults(handler=run_diff)
    parser.commands["diff"] = diff

    patch = commands.add_parser(
        "patch",
        help="apply DELTA to OLD and write the new version",
        description="Apply DELTA to OLD and write the new version. A malformed delta is an error "
        "(exit status 1) and leaves no output file: the result goes to a temporary file beside "
        "the target, which is renamed into place only when complete.",
        allow_abbrev=False,
    )
    patch.add_argument("old", metavar="OLD", help="old version ('-' for standard input)")
    patch.add_argument("delta", metavar="DELTA", help="delta made by diff ('-' for standard input)")
    patch.add_argument("-o", "--output", metavar="NEW", help="new version (default: standard output)")
    _add_quiet(patch)
    patch.set_defaults(handler=run_patch)
    parser.commands["patch"] = patch

    dump = commands.add_parser(
        "dump",
        help="encode a JSON document as CBOR",
        description="Encode a JSON document as CBOR with quillmere_core.cbor.dumps.",
        allow_abbrev=False,
    )
    dump.add_argument("json", metavar="JSON", nargs="?", help="JSON file (default: standard input)")
    dump.add_argument("-o", "--output", metavar="OUT", help="CBOR file (default: standard output)")
    dump.add_argument(
        "--definite",
        action="store_true",
        help="definite-length arrays and maps (default: indefinite, ending in a break byte)",
    )
    dump.add_argument(
        "--max-depth",
        type=_depth,
        default=0,
        metavar="N",
        help="refuse values nested in more than N containers (default 0: no limit)",
    )
    dump.add_argument("--hex", action="store_true", help="write the CBOR as one line of hexadecimal")
    _add_quiet(dump)
    dump.set_defaults(handler=run_dump)
    parser.commands["dump"] = dump

    parser.commands["info"] = info.add_parser(commands)

    bench = commands.add_parser(
        "bench",
        help="compare speed, memory and delta size with peer libraries",
        description="Compare cbor.dumps with cbor2, and delta.diff and delta.patch with bsdiff4, "
        "the xdelta3 command and difflib, on deterministic datasets. Writes a Markdown table and "
        "one PNG chart per family. Needs the 'bench' extra: pip install 'quillmere_core[bench]'.",
        allow_abbrev=False,
    )
    bench.add_argument("--quick", action="store_true", help="fewer repetitions and no 16 MiB dataset")
    bench.add_argument(
        "--out",
        metavar="DIR",
        default=None,
        help="where to write results.md and the plots (default: bench/results if ./bench exists, "
        "else ./quillmere-bench)",
    )
    bench.add_argument(
        "--write-datasets",
        metavar="DIR",
        default=None,
        help="only write the diff datasets as DIR/NAME.old and DIR/NAME.new (with the 64 MiB "
        "pairs unless --quick), for the C++ programs in bench/",
    )
    bench.set_defaults(handler=run_bench)
    parser.commands["bench"] = bench
    return parser


def _silence_standard_output():
    """Send what is left for standard output to the null device, so that the
    interpreter's own flush at exit has nothing to fail on."""
    if sys.stdout is not None:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def _standard_output_failed(error):
    if not isinstance(error, BrokenPipeError):
        print(f"{PROG}: error: cannot write standard output: {error.strerror or error}", file=sys.stderr)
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
        print(f"{PROG} {args.command}: error: {error}", file=sys.stderr)
        return 2
    except InputError as error:
        print(f"{PROG} {args.command}: error: {error}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"{PROG} {args.command}: error: out of memory", file=sys.stderr)
        return 1
    except stop_signals.Stopped as stop:
        return stop_signals.end_by(stop.number)
    except BrokenPipeError:
        # The reader went away: say nothing more.
        _silence_standard_output()
        return 1
    except KeyboardInterrupt:  # where the signals could not be set to their default action
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    except Exception as error:  # the promise is one line, never a traceback
        print(f"{PROG} {args.command}: internal error: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    return 0


def _unrecognized(parser, args, argv, extra):
    """A usage error for EXTRA from the parser whose line it is on: the tool's own for
    words before the command (`-q diff`), else the command's."""
    before = argv[: argv.index(args.command)] if args.command in argv else []
    if any(word in before for word in extra):
        parser.error(f"unrecognized arguments before the command: {' '.join(extra)}")
    parser.commands[args.command].error(f"unrecognized arguments: {' '.join(extra)}")


def main(argv=None):
    parser = build_parser()
    # SIGINT and SIGTERM end the tool at once, even while the engine runs; see stop_signals.
    with stop_signals.at_default_action():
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
