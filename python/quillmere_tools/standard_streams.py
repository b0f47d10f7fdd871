"""The three standard descriptors as the process started with them, what the tool
says on standard error, and a write of standard output that failed.

A standard descriptor that the process started without is given to the null device at
once: otherwise the next file the tool or the engine opens would take its number, and
what is said on standard error (the engine's diagnostics too) would land in that file.
The tool still treats the descriptor as closed: output to it is refused (see targets)
and nothing is said without a standard error, since Python's print would then write
to standard output, into the data.
"""

import os
import sys

from quillmere_tools import PROG


def hold_closed_descriptors():
    for number, stream in ((0, sys.stdin), (1, sys.stdout), (2, sys.stderr)):
        if stream is not None:
            continue
        try:
            os.fstat(number)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != number:
                os.dup2(null, number)
                os.close(null)


def say(line):
    """LINE on standard error, if the process has one."""
    if sys.stderr is not None:
        print(line, file=sys.stderr, flush=True)


def silence_standard_output():
    """Send what is left for standard output to the null device, so that the
    interpreter's own flush at exit has nothing to fail on."""
    if sys.stdout is not None:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, sys.stdout.fileno())
        finally:
            os.close(null)


def standard_output_failed(error):
    """One line for a failed write of standard output (none for a reader gone away); 1."""
    if not isinstance(error, BrokenPipeError):
        say(f"{PROG}: error: cannot write standard output: {error.strerror or error}")
    silence_standard_output()
    return 1


def flush_standard_output(status):
    """Help and version text go through the interpreter's buffered standard output:
    flush it here, so that a write failure is one line and status 1."""
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except OSError as error:
        return standard_output_failed(error)
    return status
