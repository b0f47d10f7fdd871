"""Where the tool's output goes, checked before any work, as a shell's `>` and cp check it.

Four kinds of destination:
- standard output (no name, or '-');
- a name for a descriptor the process has open (/dev/stdout, /dev/stderr, /dev/fd/N,
  /proc/self/fd/N, or a link to one): written through that descriptor at its current
  position, never replaced, since the file behind it may hold more than this output
  (`>> log`, or a group of commands sharing one redirection);
- a regular file, or a name that does not exist yet: replaced through a temporary file
  beside it (see output). A symbolic link is followed: its target is replaced, the link
  stays. An existing file keeps its permission bits;
- anything else that exists (a device, a FIFO): written through by its name, as a
  shell's redirection would, never replaced.

Refused before any work, in one line: binary output to a terminal (standard output,
or a terminal device named); an empty name; a
directory, or a name with a trailing slash that is not one; a file the user may not
write (root may, as with `>`); a missing or read-only directory; a closed or read-only
descriptor; and a file that is also one of the inputs (through links too, and through a
descriptor or standard output whose open file it is), which the output would replace.
"""

import errno
import os
import stat
import sys

from quillmere_tools.errors import InputError, UsageError
from quillmere_tools.inputs import input_name

STANDARD_OUTPUT = "standard output"

# The names a shell's redirections know for the standard descriptors.
_STANDARD_NAMES = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
# Links followed in search of a descriptor's name, as many as the system follows.
_MAX_LINKS = 40


class Output:
    """A checked destination: a DESCRIPTOR to write through, or a PATH that is
    replaced through a temporary file (ATOMIC) or written through by its name."""

    def __init__(self, name, path=None, descriptor=None, atomic=False):
        self.name = name
        self.path = path
        self.descriptor = descriptor
        self.atomic = atomic


def cannot_write(name, code_or_error):
    if isinstance(code_or_error, OSError):
        reason = code_or_error.strerror or str(code_or_error)
    else:
        reason = os.strerror(code_or_error)
    return InputError(f"cannot write {name}: {reason}")


def _descriptor_directories():
    directories = {"/dev/fd", "/proc/self/fd"}
    return directories | {os.path.realpath(directory) for directory in directories}


def _named_descriptor(path):
    """The descriptor that PATH names, following links one at a time; None if none.

    One at a time, because the last link of such a name leads to the file the
    descriptor has open, whose name is not the descriptor's."""
    current = os.path.abspath(path)
    directories = _descriptor_directories()
    for _ in range(_MAX_LINKS):
        if current in _STANDARD_NAMES:
            return _STANDARD_NAMES[current]
        directory, base = os.path.split(current)
        directory = os.path.realpath(directory)
        if base.isascii() and base.isdigit() and directory in directories:
            return int(base)
        try:
            link = os.readlink(current)
        except OSError:  # not a link, or nothing there
            return None
        current = os.path.normpath(os.path.join(directory, link))
    return None


def _started_closed(descriptor):
    """True for a standard descriptor that the process started without; the null
    device holds its number since (see standard_streams)."""
    streams = {0: sys.stdin, 1: sys.stdout, 2: sys.stderr}
    return descriptor in streams and streams[descriptor] is None


def _writable_descriptor(descriptor):
    try:
        import fcntl  # POSIX only, as are the names that lead here
    except ImportError:
        return True
    mode = fcntl.fcntl(descriptor, fcntl.F_GETFL) & os.O_ACCMODE
    return mode != os.O_RDONLY


def _refuse_a_terminal(descriptor, binary):
    if binary and os.isatty(descriptor):
        raise UsageError("refusing to write binary output to a terminal; use -o FILE or redirect it")


def _refuse_a_named_terminal(path, info, binary):
    """A terminal named by its device (/dev/tty, /dev/pts/N) is refused as standard
    output is: opened without becoming the process's controlling terminal to ask."""
    if not binary or not stat.S_ISCHR(info.st_mode):
        return
    flags = os.O_WRONLY | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_NONBLOCK", 0)
    try:
        descriptor = os.open(path, flags)
    except OSError:
        return  # writing it will say what is wrong
    try:
        _refuse_a_terminal(descriptor, binary)
    finally:
        os.close(descriptor)


def _descriptor_output(name, descriptor, binary, inputs):
    if _started_closed(descriptor):
        raise cannot_write(name, errno.EBADF)
    try:
        info = os.fstat(descriptor)
        writable = _writable_descriptor(descriptor)
    except OSError as error:
        raise cannot_write(name, error) from None
    if stat.S_ISDIR(info.st_mode):
        raise cannot_write(name, errno.EISDIR)
    if not writable:
        raise cannot_write(name, errno.EBADF)
    if stat.S_ISREG(info.st_mode):  # written at its position: over an input, maybe
        _refuse_an_input(name, info, inputs)
    _refuse_a_terminal(descriptor, binary)
    return Output(name, descriptor=descriptor)


def _check_directory(name, directory):
    try:
        info = os.stat(directory)
    except OSError as error:
        raise cannot_write(name, error) from None
    if not stat.S_ISDIR(info.st_mode):
        raise cannot_write(name, errno.ENOTDIR)
    if not os.access(directory, os.W_OK | os.X_OK):
        raise cannot_write(name, errno.EACCES)


def _input_status(path):
    """os.stat of an input ('-': standard input), or None where there is none to compare."""
    try:
        if path == "-":
            return os.fstat(sys.stdin.fileno()) if sys.stdin is not None else None
        return os.stat(path)
    except OSError:
        return None  # reading it will say what is wrong


def _refuse_an_input(name, info, inputs):
    for path, what in inputs:
        other = _input_status(path)
        if other is not None and os.path.samestat(info, other):
            raise InputError(
                f"cannot write {name}: it is the {what} {input_name(path)}; the output would replace it"
            )


_SEPARATORS = os.sep + (os.altsep or "")


def _ends_in_separator(path):
    return path.endswith(tuple(_SEPARATORS))


def prepare_output(path, binary=True, inputs=()):
    """The destination for PATH (None or '-': standard output), refused now, before any
    work, if it cannot be written. INPUTS: (path, what) of each input, none of which
    the output may replace."""
    if path is None or path == "-":
        if sys.stdout is None:  # the process started with descriptor 1 closed
            raise cannot_write(STANDARD_OUTPUT, errno.EBADF)
        return _descriptor_output(STANDARD_OUTPUT, sys.stdout.fileno(), binary, inputs)
    name = repr(path)
    if path == "":
        raise cannot_write(name, errno.ENOENT)
    descriptor = _named_descriptor(path)
    if descriptor is not None:
        return _descriptor_output(name, descriptor, binary, inputs)
    try:
        info = os.stat(path)  # through links, so that a link is judged by what it points to
    except FileNotFoundError:
        if _ends_in_separator(path):  # only a directory may be named so, as open() says
            _check_directory(name, os.path.dirname(os.path.realpath(path.rstrip(_SEPARATORS))))
            raise cannot_write(name, errno.EISDIR) from None
        info = None
    except OSError as error:
        raise cannot_write(name, error) from None
    if info is not None:
        if stat.S_ISDIR(info.st_mode):
            raise cannot_write(name, errno.EISDIR)
        if not os.access(path, os.W_OK):
            raise cannot_write(name, errno.EACCES)
        _refuse_an_input(name, info, inputs)
        _refuse_a_named_terminal(path, info, binary)
        if not stat.S_ISREG(info.st_mode):
            # Opened by the name given, as a redirection opens it.
            return Output(name, path=path)
    target = os.path.realpath(path)
    _check_directory(name, os.path.dirname(target))
    return Output(name, path=target, atomic=True)
