"""What diff and patch share: read OLD and a second input, make the result with the
engine, write it whole and sum it up in one line."""

import time

from quillmere_tools import engine
from quillmere_tools.commands.arguments import report
from quillmere_tools.inputs import check_stdin_once, read_input, VALUE
from quillmere_tools.output import write_output
from quillmere_tools.targets import prepare_output


class TwoInputs:
    """The run of a command that reads OLD and a second input and writes what the engine
    makes of them: call it with the parsed arguments."""

    def __init__(self, second, what, limit, make, summary):
        self.second = second  # the attribute of args that names the second input
        self.what = what
        self.limit = limit
        self.make = make  # (args, old, second) -> (the result's pieces, the delta's form)
        self.summary = summary  # (old, second, result size, form, seconds) -> the summary line

    def __call__(self, args):
        _run(args, self)


def _run(args, command):
    second_path = getattr(args, command.second)
    check_stdin_once(args.old, second_path)
    output = prepare_output(args.output, inputs=[(args.old, "old file"), (second_path, command.what)])
    old = read_input(args.old, "old file", VALUE)
    second = read_input(second_path, command.what, command.limit)
    engine.load()
    start = time.perf_counter()
    pieces, form = command.make(args, old, second)
    elapsed = time.perf_counter() - start
    views = [memoryview(piece).cast("B") for piece in pieces]
    write_output(output, *views)
    report(args, command.summary(old, second, sum(map(len, views)), form, elapsed))
