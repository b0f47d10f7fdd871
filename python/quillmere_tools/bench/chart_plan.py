"""What each benchmark chart shows, worked out from the rows; charts.py draws it.

A ratio panel holds peers only. Each bar runs from 1 to the peer's figure divided by
quillmere's on a log axis: right of 1 quillmere wins, left of 1 it loses, and the bar's
length is the factor. A panel of plain figures shows every tool as a dot, since a bar
on a log axis would rise from an arbitrary floor. Every input's short name on a chart
is spelled out in its caption.
"""

from quillmere_tools.bench.report import BASELINE, FAST, OURS
from quillmere_tools.bench.rows import Kind


class Bar:
    """One peer on one input: a bar from 1 to RATIO. WITHOUT_STARTUP is the ratio once a
    whole-process peer's start-up is taken out of its time (None: an in-process peer,
    or a run no longer than the start-up alone)."""

    def __init__(self, dataset, tool, ratio, whole_process=False, without_startup=None):
        self.dataset = dataset
        self.tool = tool
        self.ratio = ratio
        self.whole_process = whole_process
        self.without_startup = without_startup

    @property
    def start(self):
        return min(1.0, self.ratio)

    @property
    def end(self):
        return max(1.0, self.ratio)


class Dot:
    def __init__(self, dataset, tool, value):
        self.dataset = dataset
        self.tool = tool
        self.value = value


class RatioPanel:
    def __init__(self, title, axis_title, worse, better, datasets, tools, bars):
        self.title = title
        self.axis_title = axis_title
        self.worse = worse  # what left of 1 means for quillmere
        self.better = better  # and right of 1
        self.datasets = datasets  # short names, top to bottom
        self.tools = tools
        self.bars = bars


class DotPanel:
    def __init__(self, title, axis_title, datasets, tools, dots, startups):
        self.title = title
        self.axis_title = axis_title
        self.datasets = datasets
        self.tools = tools
        self.dots = dots
        self.startups = startups  # tool -> its start-up, in the panel's unit


class Chart:
    def __init__(self, family, title, panels, labels, caption):
        self.family = family
        self.title = title
        self.panels = panels
        self.labels = labels  # tool -> its legend entry, in the order measured
        self.caption = caption  # paragraphs under the panels


TITLES = {
    "cbor": "CBOR encoding: quillmere's cbor.dumps(value, indefinite=False) against msgpack's "
    "and cbor2's C encoders",
    "loads": "CBOR decoding: quillmere's cbor.loads against msgpack.unpackb, cbor2.loads and "
    "marshal.loads",
    "diff": "Making a delta: quillmere's delta.diff against its peers",
    "patch": "Applying a delta: quillmere's delta.patch against its peers",
}

NOTES = {
    "cbor": [
        "quillmere (indefinite) is cbor.dumps with its default indefinite-length containers: "
        "our own variant, shown beside the others but never compared as a peer."
    ],
    "loads": [
        "Each decoder reads its own encoding of the same value. marshal.loads is the "
        "interpreter's own binary loader, close to the bare cost of building the objects."
    ],
    "diff": [
        "bsdiff4 (bzip2) and xdelta3 (lzma) compress their deltas; quillmere's and "
        "xdelta3 -S none's are not compressed. difflib runs on inputs up to 128 KiB only.",
        f"{FAST} is delta.diff_fast, our hash matcher writing the same format: ours, drawn "
        "against delta.diff as the peers are. zstd's deltas are entropy-coded and may copy "
        "from the new value itself.",
    ],
    "patch": [
        f"{BASELINE} is bytearray(new), one allocation and one copy of the new value: the "
        "least any patch must do, not a peer. The inputs without peers use deltas written by "
        f"hand and are timed against {BASELINE} alone."
    ],
}


def _in_order(items):
    seen = []
    for item in items:
        if item not in seen:
            seen.append(item)
    return seen


def _ours(rows, dataset):
    # Of our own rows, the one the peers are measured against: quillmere itself, not a variant.
    return next((row for row in rows if row.dataset == dataset and row.tool == OURS), None)


def _compared(row, variants):
    # A peer; with VARIANTS, also one of our own variants (the fast differ beside the exact one).
    return row.kind == Kind.PEER or (variants and row.kind == Kind.OURS and row.tool != OURS)


def ratio_bars(rows, field, startups=None, variants=False):
    """A bar for each peer's row (and, with VARIANTS, each variant of ours): its FIELD
    over quillmere's on the same input. STARTUPS (tool -> seconds) marks the
    whole-process peers of a time panel."""
    startups = startups or {}
    bars = []
    for row in rows:
        ours = _ours(rows, row.dataset)
        if not _compared(row, variants) or ours is None:
            continue
        mine, theirs = getattr(ours, field), getattr(row, field)
        if not mine or not theirs:
            continue
        startup = startups.get(row.tool)
        without = (theirs - startup) / mine if startup is not None and theirs > startup else None
        bars.append(Bar(row.dataset[0], row.tool, theirs / mine, startup is not None, without))
    return bars


def _ratio_panel(rows, field, startups, variants, title, axis_title, worse, better):
    peers = [row for row in rows if _compared(row, variants)]
    return RatioPanel(
        title=title,
        axis_title=axis_title,
        worse=worse,
        better=better,
        datasets=_in_order(row.dataset[0] for row in peers),
        tools=_in_order(row.tool for row in peers),
        bars=ratio_bars(rows, field, startups, variants),
    )


def _time_ratio_panel(rows, startups, variants):
    return _ratio_panel(
        rows, "seconds", startups, variants, "time: peer ÷ quillmere",
        "peer's time ÷ quillmere's time (log)", "◀ quillmere slower", "quillmere faster ▶",
    )


def _size_ratio_panel(rows, variants):
    return _ratio_panel(
        rows, "size", None, variants, "delta size: peer ÷ quillmere",
        "peer's delta size ÷ quillmere's delta size (log)", "◀ quillmere's larger",
        "quillmere's smaller ▶",
    )


def _time_dot_panel(rows, startups):
    tools = _in_order(row.tool for row in rows)
    return DotPanel(
        title="time of every tool",
        axis_title="milliseconds (log)",
        datasets=_in_order(row.dataset[0] for row in rows),
        tools=tools,
        dots=[Dot(row.dataset[0], row.tool, row.seconds * 1000) for row in rows],
        startups={tool: startups[tool] * 1000 for tool in tools if tool in startups},
    )


def _label(tool, kind, startups):
    if kind == Kind.OURS and tool != OURS:
        return f"{tool}: ours, not a peer"
    if kind == Kind.BASELINE:
        return f"{tool}: the floor, not a peer"
    if tool in startups:
        return f"{tool}: whole process, {startups[tool] * 1000:.1f} ms of it start-up"
    return tool


def _inputs(rows):
    names = _in_order(row.dataset for row in rows)
    return "Inputs: " + "; ".join(f"{short} = {label}" for short, label in names) + "."


def _whole_process(tools, startups, with_dots):
    if not tools:
        return []
    figures = ", ".join(f"{tool} {startups[tool] * 1000:.1f} ms" for tool in tools)
    marks = "Hatched bars" + (" and hollow dots" if with_dots else "")
    lines = " (the dotted line" + ("s" if len(tools) > 1 else "") + ")" if with_dots else ""
    return [
        f"{marks}: {' and '.join(tools)} run as a command and are timed as a whole process, "
        f"start-up and files included. The same command on empty or one-byte inputs{lines} takes "
        f"{figures}; ◇ marks the ratio with that start-up taken out. The other tools run "
        "inside the benchmark's Python process on bytes in memory."
    ]


def chart(family, rows, startups=None):
    """The chart of one family: time against the peers, then delta sizes against the
    peers (diff) or every tool's time (cbor, patch). STARTUPS: tool -> seconds of its
    command on empty inputs, for the tools timed as a whole process."""
    startups = startups or {}
    tools = _in_order(row.tool for row in rows)
    kinds = {row.tool: row.kind for row in rows}
    with_dots = family != "diff"
    # The diff chart draws the fast differ against the exact one, as it draws the peers.
    variants = family == "diff"
    second = _time_dot_panel(rows, startups) if with_dots else _size_ratio_panel(rows, variants)
    whole = [tool for tool in tools if tool in startups]
    return Chart(
        family=family,
        title=TITLES[family],
        panels=[_time_ratio_panel(rows, startups, variants), second],
        labels={tool: _label(tool, kinds[tool], startups) for tool in tools},
        caption=[_inputs(rows)] + _whole_process(whole, startups, with_dots) + NOTES[family],
    )
