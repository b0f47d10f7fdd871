"""The tool's two kinds of failure, each told in one line."""


class InputError(Exception):
    """Bad input (or an output that cannot be written): one line, exit status 1."""


class UsageError(Exception):
    """Misuse of the command line: one line, exit status 2."""
