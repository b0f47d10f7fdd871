"""Where the tool's output goes: checked before the work, written whole or not at all.

Three kinds of destination:
- standard output, written straight through;
- a regular file, or a name that does not exist yet: the output goes to a temporary
  file beside it, renamed into place only when complete, so a reader sees the old
  file or the whole new one. A symbolic link is followed: its target is replaced,
  the link stays. An existing file keeps its permission bits;
- anything else that exists (a device, a FIFO): written straight through, as a
  shell's redirection would, never replaced.
"""

import contextlib
import errno
import os
import stat
import sys
import tempfile

from quillmere_tools import stop_signals
from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.inputs import CHUNK

STANDARD_OUTPUT = "standard output"


class Output:
    """A checked destination. PATH is None for standard output; ATOMIC tells
    whether it is replaced through a temporary file."""

    def __init__(self, name, path, atomic):
        self.name = name
        self.path = path
        self.atomic = atomic


def _cannot_write(name, code_or_error):
    if isinstance(code_or_error, OSError):
        reason = code_or_error.strerror or str(code_or_error)
    else:
        reason = os.strerror(code_or_error)
    return InputError(f"cannot write {name}: {reason}")


def _check_directory(name, directory):
    try:
        info = os.stat(directory)
    except OSError as error:
        raise _cannot_write(name, error) from None
    if not stat.S_ISDIR(info.st_mode):
        raise _cannot_write(name, errno.ENOTDIR)
    if not os.access(directory, os.W_OK | os.X_OK):
        raise _cannot_write(name, errno.EACCES)


def prepare_output(path, binary=True):
    """The destination for PATH (None or '-': standard output), refused now, before
    any work, if it cannot be written: binary output to a terminal, a directory, a
    missing or read-only directory, a stream that denies writing."""
    if path is None or path == "-":
        if sys.stdout is None:  # the process started with descriptor 1 closed
            raise _cannot_write(STANDARD_OUTPUT, errno.EBADF)
        if binary and sys.stdout.isatty():
            raise UsageError("refusing to write binary output to a terminal; use -o FILE or redirect it")
        return Output(STANDARD_OUTPUT, None, atomic=False)
    name = repr(path)
    try:
        info = os.stat(path)  # through links, so that a link is judged by what it points to
    except FileNotFoundError:
        info = None
    except OSError as error:
        raise _cannot_write(name, error) from None
    if info is not None and stat.S_ISDIR(info.st_mode):
        raise _cannot_write(name, errno.EISDIR)
    if info is not None and not stat.S_ISREG(info.st_mode):
        # Opened by the name given: /dev/stdout, say, is a link that only the open resolves.
        if not os.access(path, os.W_OK):
            raise _cannot_write(name, errno.EACCES)
        return Output(name, path, atomic=False)
    target = os.path.realpath(path)
    _check_directory(name, os.path.dirname(target))
    return Output(name, target, atomic=True)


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


def _temporary_beside(path):
    """A new temporary file in PATH's directory. A directory that takes no new file
    (/proc, say) is named as the reason, rather than the bare error of the attempt."""
    directory = os.path.dirname(path)
    try:
        return tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(path)}.", suffix=".tmp")
    except OSError as error:
        raise InputError(
            f"cannot write {path!r}: cannot create a temporary file in {directory!r}: "
            f"{error.strerror or error}"
        ) from None


def _replace_atomically(path, data):
    """The temporary file exists only inside this function, and only while the stop
    signals are held, so no way out of it leaves the file behind."""
    mode = _new_file_mode(path)
    with stop_signals.held() as pending:
        descriptor, temporary = _temporary_beside(path)
        try:
            try:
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


def _write_through(path, data):
    descriptor = os.open(path, os.O_WRONLY | os.O_TRUNC | getattr(os, "O_BINARY", 0))
    try:
        write_all(descriptor, data)
    finally:
        os.close(descriptor)


def write_output(output, data):
    """Write DATA to OUTPUT (from prepare_output) whole, or fail with InputError and
    leave a file destination as it was."""
    try:
        if output.path is None:
            sys.stdout.flush()
            write_all(sys.stdout.fileno(), data)
        elif output.atomic:
            _replace_atomically(output.path, data)
        else:
            _write_through(output.path, data)
    except BrokenPipeError:
        raise
    except OSError as error:
        raise _cannot_write(output.name, error) from None
