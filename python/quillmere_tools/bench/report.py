"""Markdown tables and PNG charts of the benchmark's rows."""

import os

OURS = "quillmere"
# The least any patch must do; shown beside the peers, never counted as one.
BASELINE = "plain copy"
# One colour per tool in every chart.
COLOURS = {
    OURS: "#1f77b4",
    f"{OURS} (indefinite)": "#aec7e8",
    "cbor2": "#ff7f0e",
    "bsdiff4": "#ff7f0e",
    "xdelta3": "#2ca02c",
    "xdelta3 -S none": "#98df8a",
    "difflib": "#d62728",
    BASELINE: "#7f7f7f",
}


def is_ours(tool):
    """quillmere itself, or one of its variants ("quillmere (indefinite)")."""
    return tool == OURS or tool.startswith(OURS + " ")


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
    values = [
        getattr(row, field)
        for row in rows
        if not is_ours(row.tool) and row.tool != BASELINE and getattr(row, field) is not None
    ]
    return min(values) if values else None


def _baseline_seconds(rows):
    return next((row.seconds for row in rows if row.tool == BASELINE), None)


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
            tool = f"**{row.tool}**" if is_ours(row.tool) else row.tool
            cells = [label, tool, _time(row.seconds), _memory(row.peak)]
            if with_size:
                cells.append(str(row.size))
            cells.append("" if row.tool == BASELINE else _ratio(row.seconds, best_time))
            if with_size:
                cells.append(_ratio(row.size, best_size))
            if with_baseline:
                cells.append(_ratio(row.seconds, copy_time))
            if row.note:
                cells[1] += f" ({row.note})"
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def notes(repetitions, machine, memory, skipped, quick):
    text = [
        f"Machine: {machine}. Times are medians of {repetitions} repetitions, after an "
        "uncounted first call where that call takes under half a second"
        + (" (quick run: no 16 MiB dataset)." if quick else "."),
        "Ratios divide each tool's figure by the best peer's on the same input: for "
        "quillmere, below 1 means faster (or smaller) than every peer. quillmere (indefinite) "
        "is `cbor.dumps` with its default, indefinite-length containers; it is not a peer.",
        "Peak memory: for in-process tools, the rise of the resident high-water mark during "
        "one call, measured in a fresh process holding just the inputs (native allocations "
        "included)"
        + ("" if memory else "; not measurable on this system")
        + "; for xdelta3, the whole process's peak resident size (from GNU time).",
        "xdelta3 is the Debian command with its default settings (its deltas are "
        "lzma-compressed), and once more with `-S none` (no secondary compression, so its "
        "deltas are as uncompressed as quillmere's); both are timed as a whole process: "
        "start-up and reading and writing its files (in memory-backed storage) are included. "
        "The other tools run in this Python process on bytes already in memory.",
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


def markdown(cbor_rows, diff_rows, patch_rows, note_lines):
    parts = [
        "# quillmere_core against its peers",
        "## CBOR encoding: `cbor.dumps(value, indefinite=False)`, and its default indefinite "
        "form, against `cbor2.dumps` (C extension)",
        _table(cbor_rows, True, "output size"),
        "## Delta: `delta.diff` against bsdiff4, xdelta3 and difflib",
        _table(diff_rows, True, "delta size"),
        f"## Patch: `delta.patch` against bsdiff4 and xdelta3, and a {BASELINE} of the new value",
        _table(patch_rows, False, "", with_baseline=True),
        "## Notes",
        "\n".join(f"- {line}" for line in note_lines),
    ]
    return "\n\n".join(parts) + "\n"


def _grouped_bars(axis, rows, value, tools, log=True):
    groups = _by_dataset(rows)
    width = 0.8 / max(1, len(tools))
    for index, tool in enumerate(tools):
        xs, ys = [], []
        for position, group in enumerate(groups.values()):
            for row in group:
                if row.tool == tool and value(row, group) is not None:
                    xs.append(position + (index - (len(tools) - 1) / 2) * width)
                    ys.append(value(row, group))
        axis.bar(xs, ys, width, label=tool, color=COLOURS.get(tool))
    axis.set_xticks(range(len(groups)))
    axis.set_xticklabels([short for short, _ in groups], rotation=20)
    if log:
        axis.set_yscale("log")
    axis.legend(fontsize=8)


def _speed_over_ours(row, group):
    ours = [other.seconds for other in group if other.tool == OURS]
    return row.seconds / ours[0] if ours and ours[0] else None


def _tools(rows):
    seen = []
    for row in rows:
        if row.tool not in seen:
            seen.append(row.tool)
    return seen


def charts(cbor_rows, diff_rows, patch_rows, out):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    written = []
    milliseconds = lambda row, group: row.seconds * 1000  # noqa: E731
    families = [
        ("cbor", cbor_rows, "time (ms, log)", milliseconds),
        ("diff", diff_rows, "delta size (bytes, log)", lambda row, group: row.size),
        ("patch", patch_rows, "time (ms, log)", milliseconds),
    ]
    for family, rows, right_title, right_value in families:
        if not rows:
            continue
        tools = _tools(rows)
        figure, (left, right) = pyplot.subplots(1, 2, figsize=(13, 4.8))
        _grouped_bars(left, rows, _speed_over_ours, [tool for tool in tools if tool != OURS])
        left.axhline(1.0, color="black", linewidth=0.8)
        left.set_title(f"{family}: peer time ÷ quillmere time (above 1: quillmere faster)", fontsize=10)
        _grouped_bars(right, rows, right_value, tools)
        right.set_title(f"{family}: {right_title}", fontsize=10)
        figure.tight_layout()
        path = os.path.join(out, f"{family}.png")
        figure.savefig(path, dpi=110)
        pyplot.close(figure)
        written.append(path)
    return written
