"""Reading inputs under the engine's size limit, and writing outputs all or nothing."""

import contextlib
import os
import stat
import sys
import tempfile

# Positions inside the delta engine are signed 32-bit, so no value may be longer.
ENGINE_LIMIT = 2147483647


class InputError(Exception):
    """Bad input: the tool reports it in one line and exits with status 1."""


class UsageError(Exception):
    """Misuse of the command line: one line, exit status 2."""


def _too_large(what, name, size):
    return InputError(
        f"{what} {name} is {size} bytes; the delta engine takes values of at most "
        f"{ENGINE_LIMIT} bytes"
    )


def read_input(path, what, limit=None):
    """The whole content of PATH ('-' for standard input) as bytes.

    With a LIMIT, a larger file is refused from its size before it is read, and a
    stream is read no further than one byte past the limit.
    """
    if path == "-":
        stream = sys.stdin.buffer
        data = stream.read() if limit is None else stream.read(limit + 1)
        if limit is not None and len(data) > limit:
            raise InputError(
                f"{what} on standard input is longer than {limit} bytes; the delta engine "
                f"takes values of at most {ENGINE_LIMIT} bytes"
            )
        return data
    try:
        with open(path, "rb") as handle:
            info = os.fstat(handle.fileno())
            if limit is not None and stat.S_ISREG(info.st_mode) and info.st_size > limit:
                raise _too_large(what, repr(path), info.st_size)
            data = handle.read() if limit is None else handle.read(limit + 1)
    except OSError as error:
        raise InputError(f"cannot read {what} {path!r}: {error.strerror or error}") from None
    if limit is not None and len(data) > limit:
        raise _too_large(what, repr(path), f"more than {limit}")
    return data


def _new_file_mode(path):
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        mask = os.umask(0)
        os.umask(mask)
        return 0o666 & ~mask


def write_atomically(path, data):
    """Write DATA to PATH through a temporary file beside it, then rename it into place.

    A reader of PATH sees the old file or the whole new one, never a part; on any
    failure the temporary file is removed and PATH is left as it was.
    """
    directory = os.path.dirname(os.path.abspath(path))
    mode = _new_file_mode(path)
    try:
        handle, temporary = tempfile.mkstemp(
            dir=directory, prefix=f".{os.path.basename(path)}.", suffix=".tmp"
        )
    except OSError as error:
        raise InputError(f"cannot write {path!r}: {error.strerror or error}") from None
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(error, OSError):
            raise InputError(f"cannot write {path!r}: {error.strerror or error}") from None
        raise


def check_output(path, binary=True):
    """Refuse, before any work, to send binary output to a terminal."""
    if (path is None or path == "-") and binary and sys.stdout.isatty():
        raise UsageError("refusing to write binary output to a terminal; use -o FILE or redirect it")


def write_output(path, data):
    """Write to PATH, or to standard output when PATH is None or '-'."""
    if path is not None and path != "-":
        write_atomically(path, data)
        return
    sys.stdout.flush()
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()
