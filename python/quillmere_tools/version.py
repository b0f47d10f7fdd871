"""--version: the tool's version, and the installed module's."""

import argparse
import sys

from quillmere_tools import PROG, __version__


def version_text():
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


class ShowVersion(argparse.Action):
    """--version, its lines as they are (argparse's own action would reflow them)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        if sys.stdout is not None:  # None: the process has no such stream
            sys.stdout.write(version_text())
        parser.exit()
