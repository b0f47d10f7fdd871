"""SIGINT, SIGTERM and SIGHUP stop the tool at once and leave no partial file behind.

The engine keeps the interpreter lock for a whole call, so a Python signal handler
would run only after the call returns, which can be minutes. So the tool leaves the
stop signals at their default action, which ends the process at once, whenever it
has nothing to clean up: while it loads, while it reads, while the engine runs, and
while it writes straight through to a stream. Only while a temporary output file
exists does it hold them (`held`), to remove that file before it ends by the same
signal. Once the output is complete, a stop no longer changes the outcome: the run
ends with its own status (`finished`).

A stop signal that the tool inherited as ignored (a background job of a shell without
job control) stays ignored throughout, as other commands leave it.

Only `_signal` and `os` are used, which the interpreter loads before any script: the
public signal module loads enum first, long enough for a stop to meet the
interpreter's own handler and end in a traceback.
"""

import _signal
import os

STOP_SIGNALS = tuple(
    getattr(_signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(_signal, name)
)


class Stopped(Exception):
    """A stop signal arrived while held; the work must be undone, then `end_by` it."""

    def __init__(self, number):
        super().__init__(f"stopped by signal {number}")
        self.number = number


def _set_all(handler):
    """Install HANDLER for every stop signal that is not ignored; their previous
    handlers, or None when signals are not this thread's to change (only the main
    thread may)."""
    try:
        return {
            number: _signal.signal(number, handler)
            for number in STOP_SIGNALS
            if _signal.getsignal(number) != _signal.SIG_IGN
        }
    except ValueError:
        return None


def _restore(previous):
    for number, handler in previous.items():
        if handler is not None:  # None: installed from outside Python, cannot be put back
            _signal.signal(number, handler)


def end_by(number):
    """End the process by signal NUMBER, as if it had not been held, so that the
    caller sees the usual status of a process stopped by it. Returns an exit status
    (128 + NUMBER) where a process cannot signal itself that way."""
    if os.name == "posix":
        _signal.signal(number, _signal.SIG_DFL)
        os.kill(os.getpid(), number)
    return 128 + number


def stop_at_once():
    """Give the stop signals their default action from now on, for the whole process.
    A SIGINT that reached the interpreter's own handler before is acted on now."""
    try:
        _set_all(_signal.SIG_DFL)
    except KeyboardInterrupt:
        raise SystemExit(end_by(_signal.SIGINT)) from None


class at_default_action:
    """The stop signals end the process at once inside the block; their handlers
    are put back after it."""

    def __enter__(self):
        self.previous = _set_all(_signal.SIG_DFL)

    def __exit__(self, *_exception):
        if self.previous is not None:
            _restore(self.previous)


def finished():
    """The output is complete: a stop from now on is ignored, so that the run ends
    with its own status."""
    _set_all(_signal.SIG_IGN)


class _Pending:
    """What `held` yields: the first stop signal received, if any."""

    def __init__(self):
        self.number = None
        self.done = False

    def record(self, number, _frame):
        if self.number is None:
            self.number = number

    def check(self):
        """Raise Stopped if a stop signal has arrived, unless the work is done."""
        if self.number is not None and not self.done:
            raise Stopped(self.number)

    def finish(self):
        """The work is done and cannot be undone: a stop from now on is ignored."""
        self.done = True


class held:
    """Inside the block a stop signal is only recorded; the block calls `check()` at
    points where it can stop cleanly, and `finish()` once its work is in place. A
    signal still unchecked when the block ends, by any path, is raised there as
    Stopped: it takes precedence over an error. After `finish()` the signals are
    ignored, as after `finished`."""

    def __enter__(self):
        self.pending = _Pending()
        self.previous = _set_all(self.pending.record)
        return self.pending

    def __exit__(self, *_exception):
        if self.previous is not None:
            if self.pending.done:
                _set_all(_signal.SIG_IGN)
            else:
                _restore(self.previous)
        self.pending.check()
