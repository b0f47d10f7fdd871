"""The engine's diagnostic lines on descriptor 2, taken during one call.

The CBOR reader reports each initial byte that it does not implement with one line,
"Unimplemented CBOR code: xx", written from C++ to the process's standard error, and
reads on. A delta of junk makes one line per byte. So the tool takes descriptor 2 for
the call into an unnamed temporary file (a pipe would fill and block the engine, which
keeps the interpreter lock) and tells the lines as one. Anything else written there
goes on to standard error afterwards.
"""

import contextlib
import os
import re
import sys
import tempfile

from quillmere_tools.output import write_all

_UNIMPLEMENTED = re.compile(rb"Unimplemented CBOR code: ([0-9a-f]{2})\r?\n")
_PIECE = 1 << 20


class Said:
    """What the engine wrote during the call: the count of unimplemented initial
    bytes, the first of them, and any other text."""

    def __init__(self):
        self.unimplemented = 0
        self.first = None
        self.other = bytearray()

    def take(self, text):
        found = _UNIMPLEMENTED.findall(text)
        if found and self.first is None:
            self.first = int(found[0], 16)
        self.unimplemented += len(found)
        self.other += _UNIMPLEMENTED.sub(b"", text)


def _read_lines(store, said):
    """Everything in STORE, piece by piece, cut at line ends so that no line is split."""
    store.seek(0)
    rest = b""
    while piece := store.read(_PIECE):
        text = rest + piece
        end = text.rfind(b"\n") + 1
        said.take(text[:end])
        rest = text[end:]
    said.other += rest


class captured:
    """Inside the block, descriptor 2 leads to a temporary file; after it, the Said
    that the block was given holds what was written there."""

    def __enter__(self):
        if sys.stderr is not None:
            sys.stderr.flush()
        self.said = Said()
        self.store = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.store.fileno(), 2)
        return self.said

    def __exit__(self, *_exception):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        with self.store:
            _read_lines(self.store, self.said)
        if self.said.other:
            with contextlib.suppress(OSError):  # said where no one listens
                write_all(2, self.said.other)
