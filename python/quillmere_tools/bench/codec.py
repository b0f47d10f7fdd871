"""The codec families of the benchmark: ``cbor.dumps`` against ``msgpack.packb`` and
``cbor2.dumps``, and ``cbor.loads`` against ``msgpack.unpackb``, ``cbor2.loads`` and
``marshal.loads`` (the interpreter's own loader, close to the bare cost of building the
objects), each decoder reading its own encoding of the same value; and, in the loads
table, ``cbor.iter_load`` against cbor2's ``CBORDecoder`` over a CBOR sequence in a file.

Run alone, ``python -m quillmere_tools.bench.codec [--rounds R] [--quick]`` measures just
these two families R times and prints the tables with the smallest median of each figure;
pin it to one CPU with ``taskset -c K`` for ratios that hold.
"""

import argparse
import marshal
import os
import platform
import tempfile

from quillmere_tools.bench import datasets, measure, report
from quillmere_tools.bench.rows import Kind, Row


def dumps_tools():
    import cbor2
    import msgpack
    from quillmere_core import cbor

    # Definite lengths: the same layout as cbor2's output, so sizes compare as well.
    # The default (indefinite) form is ours too, not a peer.
    return (
        ("quillmere", Kind.OURS, lambda value: cbor.dumps(value, indefinite=False)),
        ("quillmere (indefinite)", Kind.OURS, cbor.dumps),
        ("msgpack", Kind.PEER, msgpack.packb),
        ("cbor2", Kind.PEER, cbor2.dumps),
    )


def loads_tools():
    """(name, kind, encode, decode) of each decoder."""
    import cbor2
    import msgpack
    from quillmere_core import cbor

    return (
        ("quillmere", Kind.OURS, lambda value: cbor.dumps(value, indefinite=False), cbor.loads),
        ("msgpack", Kind.PEER, msgpack.packb, msgpack.unpackb),
        ("cbor2", Kind.PEER, cbor2.dumps, cbor2.loads),
        ("marshal", Kind.PEER, marshal.dumps, marshal.loads),
    )


# The records payload ten times over, one item each, in a file read item by item.
SEQUENCE = "records_seq"
SEQUENCE_LABEL = "100,000 records as a CBOR sequence in a file"
SEQUENCE_ROUNDS = 10


def sequence_file():
    """A temporary file (deleted when closed) holding the sequence, and its item count."""
    from quillmere_core import cbor

    records = datasets.cbor_payload("records")
    handle = tempfile.NamedTemporaryFile(prefix="quillmere-sequence-", suffix=".cbor")
    for _ in range(SEQUENCE_ROUNDS):
        for record in records:
            cbor.dump(record, handle, indefinite=False)
    handle.flush()
    return handle, len(records) * SEQUENCE_ROUNDS


def sequence_tools():
    """(name, kind, read) of each reader of a CBOR sequence in a file; read counts items."""
    import cbor2
    from quillmere_core import cbor

    def quillmere(path):
        with open(path, "rb") as f:
            return sum(1 for _ in cbor.iter_load(f))

    def cbor2_decoder(path):
        # CBORDecoder reads no further than each item, so the file's position says
        # where the sequence ends.
        with open(path, "rb") as f:
            end = os.fstat(f.fileno()).st_size
            decoder = cbor2.CBORDecoder(f)
            count = 0
            while f.tell() < end:
                decoder.decode()
                count += 1
        return count

    return (("quillmere", Kind.OURS, quillmere), ("cbor2", Kind.PEER, cbor2_decoder))


def sequence_call(tool):
    handle, _ = sequence_file()
    for tool_name, _, read in sequence_tools():
        if tool_name == tool:
            return lambda: (handle, read(handle.name))[1]
    raise SystemExit(f"memprobe: no sequence reader for {tool}")


def bench_sequence(repetitions, progress, with_peaks=True):
    """Rows of the sequence in a file, in the loads family; size is the file's."""
    rows = []
    handle, count = sequence_file()
    with handle:
        size = os.path.getsize(handle.name)
        for tool, kind, read in sequence_tools():
            seconds, got = measure.median_seconds(lambda: read(handle.name), repetitions)
            note = "" if got == count else f"{got} items, not {count}"
            peak = measure.peak_in_child(["loads", tool, SEQUENCE]) if with_peaks else None
            rows.append(Row("loads", (SEQUENCE, SEQUENCE_LABEL), tool, kind, seconds, peak, size, note))
            progress(f"loads {SEQUENCE}: {tool} {seconds * 1000:.2f} ms")
    return rows


def loads_call(tool, name):
    """The decode of TOOL on its encoding of payload NAME, ready to call (for memprobe)."""
    if name == SEQUENCE:
        return sequence_call(tool)
    for tool_name, _, encode, decode in loads_tools():
        if tool_name == tool:
            data = encode(datasets.cbor_payload(name))
            return lambda: decode(data)
    raise SystemExit(f"memprobe: no loads for {tool}")


def dumps_call(tool, name):
    value = datasets.cbor_payload(name)
    for tool_name, _, dumps in dumps_tools():
        if tool_name == tool:
            return lambda: dumps(value)
    raise SystemExit(f"memprobe: no dumps for {tool}")


def bench_dumps(repetitions, progress, with_peaks=True):
    rows = []
    for name, (label, make) in datasets.CBOR_PAYLOADS.items():
        value = make()
        for tool, kind, dumps in dumps_tools():
            seconds, encoded = measure.median_seconds(lambda: dumps(value), repetitions)
            peak = measure.peak_in_child(["cbor", tool, name]) if with_peaks else None
            rows.append(Row("cbor", (name, label), tool, kind, seconds, peak, len(encoded)))
            progress(f"cbor {name}: {tool} {seconds * 1000:.2f} ms")
    return rows


def bench_loads(repetitions, quick, progress, with_peaks=True):
    """Rows of the loads family; size is the input's, as each tool encodes the value."""
    rows = []
    for name, label in datasets.loads_payloads(quick).items():
        value = datasets.cbor_payload(name)
        for tool, kind, encode, decode in loads_tools():
            data = encode(value)
            seconds, decoded = measure.median_seconds(lambda: decode(data), repetitions)
            note = "" if decoded == value else "value differs"
            del decoded
            peak = measure.peak_in_child(["loads", tool, name]) if with_peaks else None
            rows.append(Row("loads", (name, label), tool, kind, seconds, peak, len(data), note))
            progress(f"loads {name}: {tool} {seconds * 1000:.2f} ms")
            del data
        del value
    return rows + bench_sequence(repetitions, progress, with_peaks)


def _fastest(rounds):
    """The rows of the first round with each time the smallest over every round."""
    best = rounds[0]
    for other in rounds[1:]:
        for row, again in zip(best, other):
            row.seconds = min(row.seconds, again.seconds)
    return best


def cpu_model():
    """The processor's model name where Linux tells it, else the machine type."""
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repetitions", type=int, default=21)
    parser.add_argument("--quick", action="store_true", help="no 100 MB payloads, no peak memory")
    args = parser.parse_args(argv)
    quiet = lambda text: None  # noqa: E731
    peaks = not args.quick
    dumps_rounds, loads_rounds = [], []
    for round_number in range(args.rounds):
        with_peaks = peaks and round_number == 0
        dumps_rounds.append(bench_dumps(args.repetitions, quiet, with_peaks))
        loads_rounds.append(bench_loads(args.repetitions, args.quick, quiet, with_peaks))
    print(f"{cpu_model()}; smallest of {args.rounds} medians of "
          f"{args.repetitions} calls each\n")
    print(report.codec_markdown(_fastest(dumps_rounds), _fastest(loads_rounds)))


if __name__ == "__main__":
    main()
