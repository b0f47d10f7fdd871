"""SIGINT and SIGTERM stop the tool at once and leave no partial file behind.

The engine keeps the interpreter lock for a whole call, so a Python signal handler
would run only after the call returns, which can be minutes. So the tool leaves
both signals at their default action, which ends the process at once, whenever it
has nothing to clean up: while it reads, while the engine runs, and while it writes
straight through to a stream. Only while a temporary output file exists does it
hold them (`held`), to remove that file before it ends by the same signal.
"""

import contextlib
import os
import signal

STOP_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM") if hasattr(signal, name))


class Stopped(Exception):
    """A stop signal arrived while held; the work must be undone, then `end_by` it."""

    def __init__(self, number):
        super().__init__(f"stopped by signal {number}")
        self.number = number


def _set_all(handler):
    """Install HANDLER for every stop signal; the previous handlers, or None when
    signals are not this thread's to change (only the main thread may)."""
    try:
        return {number: signal.signal(number, handler) for number in STOP_SIGNALS}
    except ValueError:
        return None


def _restore(previous):
    for number, handler in previous.items():
        if handler is not None:  # None: installed from outside Python, cannot be put back
            signal.signal(number, handler)


@contextlib.contextmanager
def at_default_action():
    """The stop signals end the process at once inside the block."""
    previous = _set_all(signal.SIG_DFL)
    try:
        yield
    finally:
        if previous is not None:
            _restore(previous)


class _Pending:
    """What `held` yields: the first stop signal received, if any."""

    def __init__(self):
        self.number = None

    def record(self, number, _frame):
        if self.number is None:
            self.number = number

    def check(self):
        """Raise Stopped if a stop signal has arrived."""
        if self.number is not None:
            raise Stopped(self.number)


@contextlib.contextmanager
def held():
    """Inside the block a stop signal is only recorded; the block calls `check()` at
    points where it can stop cleanly. A signal still unchecked when the block ends,
    by any path, is raised there as Stopped: it takes precedence over an error."""
    pending = _Pending()
    previous = _set_all(pending.record)
    try:
        yield pending
    finally:
        if previous is not None:
            _restore(previous)
        pending.check()


def end_by(number):
    """End the process by signal NUMBER, as if it had not been held, so that the
    caller sees the usual status of a process stopped by it. Returns an exit status
    (128 + NUMBER) where a process cannot signal itself that way."""
    if os.name == "posix":
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    return 128 + number
