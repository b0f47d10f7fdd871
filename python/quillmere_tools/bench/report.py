"""Markdown tables of the benchmark's rows."""

from quillmere_tools.bench import peers
from quillmere_tools.bench.rows import Kind

# The tools that the text and the charts name.
OURS = "quillmere"
FAST = "quillmere fast"
BASELINE = "plain copy"


def _time(seconds):
    milliseconds = seconds * 1000
    if milliseconds >= 100:
        return f"{milliseconds:.0f} ms"
    if milliseconds >= 1:
        return f"{milliseconds:.1f} ms"
    return f"{milliseconds:.3f} ms"


def _memory(peak):
    if peak is None:
        return "n/a"
    if peak >= 1024 * 1024:
        return f"{peak / (1024 * 1024):.1f} MiB"
    return f"{peak / 1024:.0f} KiB"


def _ratio(value, best):
    if value is None or not best:
        return "n/a"
    ratio = value / best
    return f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.3f}" if ratio >= 0.001 else f"{ratio:.1e}"


def _by_dataset(rows):
    groups = {}
    for row in rows:
        groups.setdefault(row.dataset, []).append(row)
    return groups


def best_peer(rows, field):
    """The smallest figure among the peers: neither ours nor the baseline."""
    values = [getattr(row, field) for row in rows if row.kind == Kind.PEER and getattr(row, field) is not None]
    return min(values) if values else None


def _baseline_seconds(rows):
    return next((row.seconds for row in rows if row.kind == Kind.BASELINE), None)


def _table(rows, with_size, size_title, with_baseline=False):
    head = ["input", "tool", "time", "peak memory"]
    if with_size:
        head.append(size_title)
    head.append("time ÷ best peer")
    if with_size:
        head.append("size ÷ best peer")
    if with_baseline:
        head.append(f"time ÷ {BASELINE}")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for (_, label), group in _by_dataset(rows).items():
        best_time = best_peer(group, "seconds")
        best_size = best_peer(group, "size")
        copy_time = _baseline_seconds(group)
        for row in group:
            tool = f"**{row.tool}**" if row.kind == Kind.OURS else row.tool
            cells = [label, tool, _time(row.seconds), _memory(row.peak)]
            if with_size:
                cells.append(str(row.size))
            cells.append("" if row.kind == Kind.BASELINE else _ratio(row.seconds, best_time))
            if with_size:
                cells.append(_ratio(row.size, best_size))
            if with_baseline:
                cells.append(_ratio(row.seconds, copy_time))
            if row.note:
                cells[1] += f" ({row.note})"
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def _startup_note(startups):
    """STARTUPS: family -> {tool: seconds of its command on empty inputs}."""
    figures = [
        f"{tool} {seconds * 1000:.1f} ms ({family})"
        for family, tools in startups.items()
        for tool, seconds in tools.items()
    ]
    if not figures:
        return []
    return [
        "Start-up of the whole-process commands: the same command on empty inputs (one byte "
        "for zstd, which aborts on an empty dictionary), the fastest "
        f"of {peers.STARTUP_SAMPLES} runs beside each timed one: {', '.join(figures)}. Every "
        "run of theirs pays it; the in-process tools pay nothing of the kind."
    ]


def notes(repetitions, machine, memory, skipped, quick, startups=None):
    text = [
        f"Machine: {machine}. Times are medians of {repetitions} repetitions, after an "
        "uncounted first call where that call takes under half a second"
        + (" (quick run: no 16 MiB dataset)." if quick else "."),
        "Ratios divide each tool's figure by the best peer's on the same input: for "
        "quillmere, below 1 means faster (or smaller) than every peer. quillmere (indefinite) "
        "is `cbor.dumps` with its default, indefinite-length containers; it is not a peer. "
        "`marshal.loads` is the interpreter's own binary loader, close to the bare cost of "
        "building the objects; loads' 100 MB inputs are measured for their peak memory above all.",
        "Peak memory: for in-process tools, the rise of the resident high-water mark during "
        "one call, measured in a fresh process holding just the inputs (native allocations "
        "included)"
        + ("" if memory else "; not measurable on this system")
        + "; for xdelta3 and zstd, the whole process's peak resident size (from GNU time).",
        "xdelta3 is the Debian command with its default settings (its deltas are "
        "lzma-compressed), and once more with `-S none` (no secondary compression, so its "
        "deltas are as uncompressed as quillmere's); both are timed as a whole process: "
        "start-up and reading and writing its files (in memory-backed storage) are included. "
        "zstd is the Debian command `zstd -3 --long=31 --patch-from=OLD` (and `-d` with the "
        "same options to patch), timed the same way; its deltas are entropy-coded. "
        "The other tools run in this Python process on bytes already in memory.",
        f"{FAST} is `delta.diff_fast`: a hash matcher that writes the same delta format "
        "(the same `delta.patch` applies it); ours, not a peer.",
        *_startup_note(startups or {}),
        "bsdiff4's deltas are bzip2-compressed; quillmere's are not compressed. difflib is SequenceMatcher over bytes with its "
        "opcodes written as a delta in quillmere's format (so its size compares directly, "
        "and quillmere's patch applies it); it runs on inputs up to 128 KiB only, at most 3 "
        "repetitions.",
        "Every delta was applied again and compared with the new value.",
        f"{BASELINE} is `bytearray(new)`: one allocation and one copy of the new value, the "
        "least any patch must do; it is not a peer. The last patch inputs use deltas written "
        "by hand (large copies, 4 KiB copies, one literal), timed against it alone.",
    ]
    text += [f"Skipped: {note}." for note in skipped]
    return text


def codec_sections(cbor_rows, loads_rows):
    return [
        "## CBOR encoding: `cbor.dumps(value, indefinite=False)`, and its default indefinite "
        "form, against `msgpack.packb` and `cbor2.dumps` (C extensions)",
        _table(cbor_rows, True, "output size"),
        "## CBOR decoding: `cbor.loads` against `msgpack.unpackb`, `cbor2.loads` and "
        "`marshal.loads`, each reading its own encoding of the same value; a CBOR sequence "
        "in a file: `cbor.iter_load` against cbor2's `CBORDecoder`",
        _table(loads_rows, True, "input size"),
    ]


def codec_markdown(cbor_rows, loads_rows):
    return "\n\n".join(codec_sections(cbor_rows, loads_rows)) + "\n"


def markdown(cbor_rows, diff_rows, patch_rows, note_lines, loads_rows=()):
    parts = [
        "# quillmere_core against its peers",
        *codec_sections(cbor_rows, loads_rows),
        "## Delta: `delta.diff` and `delta.diff_fast` against bsdiff4, xdelta3, zstd and difflib",
        _table(diff_rows, True, "delta size"),
        f"## Patch: `delta.patch` against bsdiff4, xdelta3 and zstd, and a {BASELINE} of the new value",
        _table(patch_rows, False, "", with_baseline=True),
        "## Notes",
        "\n".join(f"- {line}" for line in note_lines),
    ]
    return "\n\n".join(parts) + "\n"
