"""The ``quillmere-core`` command: its parser, the routing to a command (commands/) and
the exit policy.

Exit status 0 on success, 1 for bad input (unreadable or oversized files, a malformed
delta, JSON that does not parse or encode), 2 for a wrong command line. Errors are one
line on standard error, never a traceback.
"""

import argparse
import sys

from quillmere_tools import PROG, commands, standard_streams, stop_signals
from quillmere_tools.commands.arguments import argument
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.standard_streams import say
from quillmere_tools.version import ShowVersion


class _Parser(argparse.ArgumentParser):
    """argparse with its usage errors on one line, and a failed write of its help told
    rather than dropped."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see '{self.prog} --help')\n")

    def exit(self, status=0, message=None):
        if message and sys.stderr is not None:  # None: the process has no such stream
            sys.stderr.write(message)
        sys.exit(status)

    def print_help(self, file=None):
        file = file or sys.stdout
        if file is not None:
            file.write(self.format_help())

    def print_usage(self, file=None):
        file = file or sys.stdout
        if file is not None:
            file.write(self.format_usage())


# The tool's own options, before the command.
OPTIONS = [
    argument("--version", action=ShowVersion, help="show the versions of the tool and the module and exit"),
]


def build_parser():
    """The tool's parser, and each command's own parser by name (so that a usage error
    names the command)."""
    parser = _Parser(
        prog=PROG,
        description="Binary deltas and CBOR encoding with the quillmere_core engine.",
        epilog="Exit status: 0 success, 1 bad input, 2 usage error.",
        allow_abbrev=False,
    )
    for names, options in OPTIONS:
        parser.add_argument(*names, **options)
    subparsers = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    by_name = {}
    for command in commands.ALL:
        sub = subparsers.add_parser(
            command.NAME, help=command.HELP, description=command.DESCRIPTION, allow_abbrev=False
        )
        for names, options in command.ARGUMENTS:
            sub.add_argument(*names, **options)
        sub.set_defaults(handler=command.run)
        by_name[command.NAME] = sub
    return parser, by_name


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
        standard_streams.silence_standard_output()
        return 1
    except KeyboardInterrupt:  # where the signals could not be set to their default action
        say(f"{PROG} {args.command}: interrupted")
        return 130
    except Exception as error:  # the promise is one line, never a traceback
        say(f"{PROG} {args.command}: internal error: {type(error).__name__}: {error}")
        return 1
    return 0


def _unrecognized(parser, command_parser, args, argv, extra):
    """A usage error for EXTRA from the parser whose line it is on: the tool's own for
    words before the command (`-q diff`), else the command's."""
    before = argv[: argv.index(args.command)] if args.command in argv else []
    if any(word in before for word in extra):
        parser.error(f"unrecognized arguments before the command: {' '.join(extra)}")
    command_parser.error(f"unrecognized arguments: {' '.join(extra)}")


def run(argv=None):
    """The tool on ARGV (default: the command line), with the stop signals as they are
    set; its exit status."""
    standard_streams.hold_closed_descriptors()
    parser, command_parsers = build_parser()
    try:
        args, extra = parser.parse_known_args(argv)
        if extra:
            words = sys.argv[1:] if argv is None else argv
            _unrecognized(parser, command_parsers[args.command], args, words, extra)
        status = _run(args)
    except SystemExit as leaving:  # argparse after --help, --version or a usage error
        status = leaving.code
    except OSError as error:  # only argparse writes outside _run: help or version text
        return standard_streams.standard_output_failed(error)
    return standard_streams.flush_standard_output(status)


def main(argv=None):
    """The tool run inside a longer-lived process: the stop signals end it at once even
    while the engine runs (see stop_signals), and get their handlers back after it."""
    with stop_signals.at_default_action():
        return run(argv)
