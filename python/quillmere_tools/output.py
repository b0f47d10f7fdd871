"""Writing the tool's output (to a destination from targets.prepare_output) whole, or
not at all.

A regular file is replaced through a temporary file beside it, renamed into place only
when complete, so a reader sees the old file or the whole new one. Descriptors and
other destinations are written straight through. Output made as the input is read
(streamed_output) goes the same ways, a piece at a time: a regular file still appears
whole or not at all; a stream gets each piece as it is made.
"""

import contextlib
import errno
import os
import stat
import sys
import tempfile

from quillmere_tools import stop_signals
from quillmere_tools.errors import InputError
from quillmere_tools.inputs import CHUNK
from quillmere_tools.targets import cannot_write

# The temporary file's name is a dot, the target's name, a dot, eight random characters
# and ".tmp". A name near the system's limit of 255 bytes is cut for it to this many.
_TEMPORARY_NAME_BYTES = 200


def write_all(descriptor, data, pending=None):
    """Write every byte of DATA to DESCRIPTOR, however many calls it takes (a write
    may take fewer bytes than asked). Before each piece, PENDING (from
    stop_signals.held) gets the chance to stop the work."""
    view = memoryview(data).cast("B")
    while view:
        if pending is not None:
            pending.check()
        written = os.write(descriptor, view[:CHUNK])
        if written == 0:
            raise OSError(errno.EIO, "the output took no bytes")
        view = view[written:]


def _new_file_mode(path):
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def _temporary_prefix(path):
    name = os.fsencode(os.path.basename(path))[:_TEMPORARY_NAME_BYTES]
    return "." + os.fsdecode(name) + "."


def _temporary_beside(path):
    """A new temporary file in PATH's directory. A directory that takes no new file
    (/proc, say) is named as the reason, rather than the bare error of the attempt."""
    directory = os.path.dirname(path)
    try:
        return tempfile.mkstemp(dir=directory, prefix=_temporary_prefix(path), suffix=".tmp")
    except OSError as error:
        raise InputError(
            f"cannot write {path!r}: cannot create a temporary file in {directory!r}: "
            f"{error.strerror or error}"
        ) from None


def _replace_atomically(path, pieces):
    """The temporary file exists only inside this function, and only while the stop
    signals are held, so no way out of it leaves the file behind."""
    mode = _new_file_mode(path)
    with stop_signals.held() as pending:
        descriptor, temporary = _temporary_beside(path)
        try:
            try:
                for data in pieces:
                    write_all(descriptor, data, pending)
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
            os.chmod(temporary, mode)
            pending.check()
            os.replace(temporary, path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
        pending.finish()


def _write_through(path, pieces):
    descriptor = os.open(path, os.O_WRONLY | os.O_TRUNC | getattr(os, "O_BINARY", 0))
    try:
        for data in pieces:
            write_all(descriptor, data)
    finally:
        os.close(descriptor)


def _stream_descriptor(stream):
    try:
        return stream.fileno()
    except (AttributeError, OSError, ValueError):  # none, or not a descriptor's stream
        return None


def _write_to_descriptor(descriptor, pieces):
    # Python's own streams may hold text for the same descriptor: theirs goes first.
    for stream in (sys.stdout, sys.stderr):
        if _stream_descriptor(stream) == descriptor:
            stream.flush()
    for data in pieces:
        write_all(descriptor, data)


def write_output(output, *pieces):
    """Write the PIECES (bytes or buffers), one after the other, to OUTPUT whole, or
    fail with InputError and leave a file destination as it was. Once they are
    written, a stop signal no longer ends the run."""
    try:
        if output.descriptor is not None:
            _write_to_descriptor(output.descriptor, pieces)
        elif output.atomic:
            _replace_atomically(output.path, pieces)
        else:
            _write_through(output.path, pieces)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise cannot_write(output.name, error) from None
    stop_signals.finished()


def _checked(output, write):
    """WRITE, with its OSError told as the output's; a reader gone away stays itself."""

    def checked(data):
        try:
            write(data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise cannot_write(output.name, error) from None

    return checked


@contextlib.contextmanager
def _streamed_atomically(output):
    """As _replace_atomically, with the pieces written inside the block."""
    mode = _new_file_mode(output.path)
    with stop_signals.held() as pending:
        descriptor, temporary = _temporary_beside(output.path)
        try:
            try:
                yield _checked(output, lambda data: write_all(descriptor, data, pending))
                _checked(output, os.fsync)(descriptor)
            finally:
                os.close(descriptor)
            _checked(output, lambda _: os.chmod(temporary, mode))(None)
            pending.check()
            _checked(output, lambda _: os.replace(temporary, output.path))(None)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
        pending.finish()


@contextlib.contextmanager
def _streamed_through(output):
    if output.descriptor is not None:
        for stream in (sys.stdout, sys.stderr):
            if _stream_descriptor(stream) == output.descriptor:
                stream.flush()
        yield _checked(output, lambda data: write_all(output.descriptor, data))
        return
    try:
        descriptor = os.open(output.path, os.O_WRONLY | os.O_TRUNC | getattr(os, "O_BINARY", 0))
    except OSError as error:
        raise cannot_write(output.name, error) from None
    try:
        yield _checked(output, lambda data: write_all(descriptor, data))
    finally:
        os.close(descriptor)


@contextlib.contextmanager
def streamed_output(output):
    """A function that writes each piece of the output to OUTPUT as it is made, for
    output too large to hold: a regular file is replaced once the block ends without an
    error (and left as it was otherwise); a stream has every piece before the error."""
    opened = _streamed_atomically(output) if output.descriptor is None and output.atomic else _streamed_through(output)
    with opened as write:
        yield write
    stop_signals.finished()


# Streamed output goes out in pieces of about this size.
PIECE = 1 << 20


def write_in_pieces(parts, write):
    """PARTS (bytes each) joined into pieces of about PIECE bytes for WRITE (from
    streamed_output); (parts, bytes) written."""
    pending, held, count, written = [], 0, 0, 0
    try:
        for part in parts:
            pending.append(part)
            held += len(part)
            count += 1
            if held >= PIECE:
                write(b"".join(pending))
                pending.clear()
                written, held = written + held, 0
    except Exception:
        # The parts made before a fault go out too: a stream has each one before it.
        write(b"".join(pending))
        raise
    write(b"".join(pending))
    return count, written + held
