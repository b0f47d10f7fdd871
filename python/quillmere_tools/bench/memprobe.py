"""Peak memory of one operation, measured in a fresh process.

In a long-running process, memory freed by earlier calls stays resident and is reused,
so a later call seems to need nothing; a fresh process for each measurement avoids
that. Run as ``python -m quillmere_tools.bench.memprobe FAMILY TOOL OPERATION FILES...``;
prints the extra peak resident bytes, or "n/a".
"""

import sys

from quillmere_tools.bench import measure


def _read(path):
    with open(path, "rb") as handle:
        return handle.read()


def _delta_operation(tool, operation, paths):
    from quillmere_tools.bench import peers

    first, second = (_read(path) for path in paths)
    if tool in ("quillmere", peers.QuillmereFast.name):
        from quillmere_core import delta

        differ = delta.diff_fast if tool == peers.QuillmereFast.name else delta.diff
        function = differ if operation == "diff" else delta.patch
    elif tool == "bsdiff4":
        import bsdiff4

        function = bsdiff4.diff if operation == "diff" else bsdiff4.patch
    elif tool == peers.Difflib.name and operation == "diff":
        function = peers.Difflib._delta
    elif tool == peers.PlainCopy.name and operation == "patch":
        # The floor for patch: given the old value and the new one, copy the new one.
        function = lambda _old, new: bytearray(new)  # noqa: E731
    else:
        raise SystemExit(f"memprobe: no {operation} for {tool}")
    return lambda: function(first, second)


def main(argv):
    family, tool, operation, *rest = argv
    if family in ("cbor", "loads"):
        from quillmere_tools.bench import codec

        call = (codec.dumps_call if family == "cbor" else codec.loads_call)(tool, operation)
    else:
        call = _delta_operation(tool, operation, rest)
    peak = measure.peak_bytes(call)
    print("n/a" if peak is None else peak)


if __name__ == "__main__":
    main(sys.argv[1:])
