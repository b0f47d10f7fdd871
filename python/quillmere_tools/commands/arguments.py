"""Arguments that several commands take, and the summary line they print."""

from quillmere_tools.standard_streams import say


def argument(*names, **options):
    """One argument of a command: the names and options of add_argument."""
    return names, options


def old():
    return argument("old", metavar="OLD", help="old version ('-' for standard input)")


def output(metavar, what):
    return argument("-o", "--output", metavar=metavar, help=f"{what} (default: standard output)")


QUIET = argument("-q", "--quiet", action="store_true", help="do not print the summary line on standard error")


def milliseconds(seconds):
    return f"{seconds * 1000:.1f} ms"


def report(args, line):
    """The command's summary LINE on standard error, unless --quiet."""
    if not args.quiet:
        say(f"{args.command}: {line}")
