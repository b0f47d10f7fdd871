"""The tool's size limits, and reading inputs by their actual size."""

import contextlib
import errno
import io
import os
import stat
import sys

from quillmere_tools import checked_delta, delta_heads
from quillmere_tools.errors import InputError, UsageError

# Positions inside the delta engine are signed 32-bit, so no value may be longer.
ENGINE_LIMIT = 2147483647

# Reads from pipes and other streams go in pieces of this size.
CHUNK = 1 << 20


def byte_string_head_size(length):
    """Bytes in the shortest CBOR head of a byte string of LENGTH bytes."""
    return len(delta_heads.cbor_head(2, length))


# The longest delta diff writes: the whole new value as one byte string, for a new
# value as long as the engine takes, behind its check. Every edit script is shorter
# than its new value.
DELTA_LIMIT = checked_delta.PREFIX_SIZE + ENGINE_LIMIT + byte_string_head_size(ENGINE_LIMIT)


class Limit:
    """A size that an input may not pass, and the reason told when one does; and
    for an input that may not be empty, the reason told when it is."""

    def __init__(self, size, reason, empty=None):
        self.size = size
        self.reason = reason
        self.empty = empty


VALUE = Limit(ENGINE_LIMIT, f"the delta engine takes values of at most {ENGINE_LIMIT} bytes")
# An empty file where a delta should be is what `diff ... > delta` leaves when diff fails.
DELTA = Limit(
    DELTA_LIMIT,
    f"diff writes no delta longer than {DELTA_LIMIT} bytes",
    empty="diff never writes one; it is probably the output of a failed command",
)


# load turns CBOR into Python objects, which take several times the bytes that they
# came from (an item of one byte is an object of 28 or more), and then into JSON. It
# reads as it writes, but one item may be as long as the input.
CBOR_LIMIT = 1 << 30
CBOR = Limit(CBOR_LIMIT, f"load reads CBOR of at most {CBOR_LIMIT} bytes")


def input_name(path):
    """PATH as the tool's messages name it ('-': standard input)."""
    return "on standard input" if path == "-" else repr(path)


def check_stdin_once(*paths):
    """Standard input can be read once: refuse it as more than one input."""
    if sum(path == "-" for path in paths) > 1:
        raise UsageError("standard input ('-') can stand for one input only")


def _too_long(what, name, size, limit):
    return InputError(f"{what} {name} is {size} bytes; {limit.reason}")


def _remaining_size(handle):
    """Bytes from the current position to the end, for a regular file; else 0."""
    info = os.fstat(handle.fileno())
    if not stat.S_ISREG(info.st_mode):
        return 0
    return max(0, info.st_size - handle.tell())


def _read_pieces(handle, room):
    """The rest of HANDLE, read in pieces; stops one byte past ROOM (None: no limit)."""
    collected = io.BytesIO()
    while room is None or collected.tell() <= room:
        want = CHUNK if room is None else min(CHUNK, room + 1 - collected.tell())
        piece = handle.read(want)
        if not piece:
            break
        collected.write(piece)
    # No copy: the BytesIO hands over its own buffer.
    return collected.getvalue()


def _read(handle, what, name, limit):
    """A regular file is read in one piece of its size, so memory follows the actual
    size; whatever follows (a stream, a file that grew) is read in pieces."""
    expected = _remaining_size(handle)
    if limit is not None and expected > limit.size:
        raise _too_long(what, name, expected, limit)
    data = handle.read(expected) if expected else b""
    if len(data) < expected:
        return data  # the file shrank while being read: its end has been reached
    rest = _read_pieces(handle, None if limit is None else limit.size - len(data))
    if not rest:
        return data
    data = data + rest if data else rest
    if limit is not None and len(data) > limit.size:
        raise _too_long(what, name, f"more than {limit.size}", limit)
    return data


def _read_path(path, what, limit):
    if path == "-":
        try:
            if sys.stdin is None:  # the process started with descriptor 0 closed
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            return _read(sys.stdin.buffer, what, input_name(path), limit)
        except OSError as error:
            raise InputError(f"cannot read {what} {input_name(path)}: {error.strerror or error}") from None
    try:
        with open(path, "rb") as handle:
            return _read(handle, what, repr(path), limit)
    except OSError as error:
        raise InputError(f"cannot read {what} {path!r}: {error.strerror or error}") from None


def read_input(path, what, limit=None):
    """The whole content of PATH ('-' for standard input) as bytes.

    With a LIMIT (VALUE or DELTA), a regular file larger than it is refused from its
    size before it is read, and no more than one byte past it is taken from a stream;
    an empty input is refused where the limit says so.
    """
    data = _read_path(path, what, limit)
    if not data and limit is not None and limit.empty is not None:
        raise InputError(f"empty {what} {input_name(path)}: {limit.empty}")
    return data


@contextlib.contextmanager
def _read_errors(what, name):
    """An OSError in the block told as the input's, which the block reads (its output's
    are InputErrors already; a reader gone away stays itself)."""
    try:
        yield
    except BrokenPipeError:
        raise
    except OSError as error:
        raise InputError(f"cannot read {what} {name}: {error.strerror or error}") from None


@contextlib.contextmanager
def opened_input(path, what):
    """PATH ('-': standard input) open for reading in binary, for a command that reads
    it as it goes; InputError when it cannot be opened or read."""
    name = input_name(path)
    with _read_errors(what, name):
        if path == "-":
            if sys.stdin is None:  # the process started with descriptor 0 closed
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            yield sys.stdin.buffer
            return
        with open(path, "rb") as handle:
            yield handle


class _Bounded:
    """A binary input that gives no more than LIMIT.size bytes in all: reading past
    them is refused."""

    def __init__(self, handle, what, name, limit):
        self._handle = handle
        self._what = what
        self._name = name
        self._limit = limit
        self._left = limit.size

    def read(self, size=-1):
        # One byte past the limit tells that the input goes on beyond it.
        room = self._left + 1
        data = self._handle.read(room if size is None or size < 0 or size > room else size)
        self._left -= len(data)
        if self._left < 0:
            raise _too_long(self._what, self._name, f"more than {self._limit.size}", self._limit)
        return data


@contextlib.contextmanager
def limited_input(path, what, limit):
    """opened_input for a command that reads as it goes, within LIMIT: a regular file
    larger than it is refused from its size before it is read, a stream as soon as it
    gives one byte more."""
    name = input_name(path)
    with opened_input(path, what) as handle:
        with _read_errors(what, name):
            expected = _remaining_size(handle)
        if expected > limit.size:
            raise _too_long(what, name, expected, limit)
        yield _Bounded(handle, what, name, limit)
