"""The three standard descriptors as the process started with them, and what the tool
says on standard error.

A standard descriptor that the process started without is given to the null device at
once: otherwise the next file the tool or the engine opens would take its number, and
what is said on standard error (the engine's diagnostics too) would land in that file.
The tool still treats the descriptor as closed: output to it is refused (see targets)
and nothing is said without a standard error, since Python's print would then write
to standard output, into the data.
"""

import os
import sys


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
