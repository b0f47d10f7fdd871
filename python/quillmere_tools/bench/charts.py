"""The benchmark's PNG charts: draws what chart_plan works out, one figure per family."""

import math
import os
import textwrap

from quillmere_tools.bench import chart_plan

# One colour per tool in every chart.
COLOURS = {
    "quillmere": "#1f77b4",
    "quillmere (indefinite)": "#9ecae1",
    "quillmere fast": "#17becf",
    "cbor2": "#ff7f0e",
    "msgpack": "#9467bd",
    "marshal": "#8c564b",
    "bsdiff4": "#ff7f0e",
    "xdelta3": "#2ca02c",
    "xdelta3 -S none": "#98df8a",
    "zstd": "#9467bd",
    "difflib": "#d62728",
    "plain copy": "#7f7f7f",
}
WORSE_SHADE = "#fcebeb"
BETTER_SHADE = "#e9f5e9"
STARTUP_LABEL = "start-up of a whole-process tool, in its colour"
WITHOUT_STARTUP_LABEL = "ratio with the start-up taken out"
WIDTH = 14  # inches
CAPTION_CHARACTERS = 215  # per line, at the caption's size across WIDTH
LEGEND_COLUMNS = 3
DPI = 110
# Inches of a row per bar in it: room for a factor's label (7 points) beside each bar.
BAR_INCHES = 0.15
# Points between a bar's end (or its ◇) and its factor.
LABEL_GAP = 6
# The share of a ratio axis's decades left free past the outermost bar, for its factor.
MARGIN_SHARE = 0.13
# Up to this many decades on an axis, ticks at 1, 2 and 5 of each (about 12 across a
# panel's width); beyond, decades only.
DENSE_DECADES = 3.5


def _offsets(count):
    """Bar height and the offset of each tool's bar within an input's row."""
    height = 0.8 / max(1, count)
    return height, [(index - (count - 1) / 2) * height for index in range(count)]


def _input_rows(axis, datasets):
    axis.set_yticks(range(len(datasets)))
    axis.set_yticklabels(datasets)
    axis.set_ylim(len(datasets) - 0.5, -0.5)  # the first input on top


def _plain_ticks(axis):
    """Ticks written as plain numbers, as many as the axis's width holds apart: 1, 2 and
    5 of each decade on a narrow range, whole decades (at most 8) on a wide one."""
    from matplotlib import ticker

    low, high = axis.get_xlim()
    subs = (1.0, 2.0, 5.0) if math.log10(high / low) <= DENSE_DECADES else (1.0,)
    axis.xaxis.set_major_locator(ticker.LogLocator(base=10, subs=subs, numticks=8))
    axis.xaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: f"{value:g}"))
    axis.xaxis.set_minor_formatter(ticker.NullFormatter())


def factor(ratio):
    """A ratio in one precision: two significant digits (0.24×, 0.20×, 1.0×, 2.4×),
    whole numbers from 10 on."""
    if ratio >= 9.95:
        return f"{ratio:.0f}×"
    return f"{ratio:#.2g}×"


def _titles(axis, title, axis_title):
    axis.set_title(title, fontsize=10, pad=18)
    axis.set_xlabel(axis_title, fontsize=9)


def draw_ratio_panel(axis, panel, labels):
    height, offsets = _offsets(len(panel.tools))
    row = {short: index for index, short in enumerate(panel.datasets)}
    marks = [bar.without_startup for bar in panel.bars if bar.without_startup is not None]
    ratios = [bar.ratio for bar in panel.bars] + marks + [1.0]
    # Room on both sides of 1 for the side labels, and past the longest bars for their
    # factors: a share of the axis, whose decades narrow as it spans more of them.
    decades = math.log10(max(ratios) / min(ratios))
    margin = 10 ** max(math.log10(3), MARGIN_SHARE * decades)
    low, high = min(0.5, min(ratios) / margin), max(2.0, max(ratios) * margin)
    axis.set_xscale("log")
    axis.set_xlim(low, high)
    _plain_ticks(axis)
    axis.axvspan(low, 1, color=WORSE_SHADE, zorder=0)
    axis.axvspan(1, high, color=BETTER_SHADE, zorder=0)
    for bar in panel.bars:
        y = row[bar.dataset] + offsets[panel.tools.index(bar.tool)]
        axis.barh(
            y, bar.end - bar.start, left=bar.start, height=height * 0.9,
            color=COLOURS.get(bar.tool), label=labels[bar.tool],
            hatch="////" if bar.whole_process else None, edgecolor="white", linewidth=0, zorder=2,
        )
        right = bar.ratio >= 1
        # The factor goes past the bar's end, and past its ◇ where that lies further out.
        edge = (max if right else min)(bar.ratio, bar.without_startup or bar.ratio)
        axis.annotate(factor(bar.ratio), (edge, y), xytext=(LABEL_GAP if right else -LABEL_GAP, 0),
                      textcoords="offset points", va="center", ha="left" if right else "right",
                      fontsize=7, zorder=3)
        if bar.without_startup is not None:
            axis.plot(bar.without_startup, y, "D", markersize=4, markerfacecolor="white",
                      markeredgecolor="black", zorder=4, label=WITHOUT_STARTUP_LABEL)
    axis.axvline(1, color="black", linewidth=1, zorder=3)
    for x, text, align, colour in ((0.01, panel.worse, "left", "#a33"),
                                   (0.99, panel.better, "right", "#272")):
        axis.text(x, 1.01, text, transform=axis.transAxes, ha=align, va="bottom", fontsize=9,
                  color=colour)
    _titles(axis, panel.title, panel.axis_title)
    _input_rows(axis, panel.datasets)


def draw_dot_panel(axis, panel, labels):
    _, offsets = _offsets(len(panel.tools))
    row = {short: index for index, short in enumerate(panel.datasets)}
    axis.set_xscale("log")
    for dot in panel.dots:
        colour = COLOURS.get(dot.tool)
        whole = dot.tool in panel.startups
        axis.plot(dot.value, row[dot.dataset] + offsets[panel.tools.index(dot.tool)], "o",
                  color=colour, markersize=7, markerfacecolor="white" if whole else colour,
                  markeredgewidth=2 if whole else 1, label=labels[dot.tool], zorder=3)
    for tool, value in panel.startups.items():
        axis.axvline(value, color=COLOURS.get(tool), linestyle=":", linewidth=1.5, zorder=1,
                     label=STARTUP_LABEL)
    for index in range(1, len(panel.datasets)):
        axis.axhline(index - 0.5, color="#ddd", linewidth=0.8, zorder=0)
    _plain_ticks(axis)  # once the dots have set the range
    axis.grid(axis="x", color="#eee", zorder=0)
    _titles(axis, panel.title, panel.axis_title)
    _input_rows(axis, panel.datasets)


def _legend(figure, axes, labels, top):
    drawn = {}
    for axis in axes:
        for handle, label in zip(*axis.get_legend_handles_labels()):
            drawn.setdefault(label, handle)
    # The tools in the order measured (quillmere first), then what the marks mean.
    order = [label for label in labels.values() if label in drawn]
    order += [label for label in drawn if label not in order]
    figure.legend([drawn[label] for label in order], order, loc="upper center",
                  bbox_to_anchor=(0.5, top), ncol=LEGEND_COLUMNS, fontsize=8.5, frameon=False)


def figure_of(chart):
    """The drawn figure of CHART (close it with pyplot.close)."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    inputs = max(len(panel.datasets) for panel in chart.panels)
    # Bars carry labels; dots need no more room than a row already has.
    bars = [len(panel.tools) for panel in chart.panels if isinstance(panel, chart_plan.RatioPanel)]
    row = max(0.5, BAR_INCHES * max(bars, default=0))
    caption = [line for text in chart.caption for line in textwrap.wrap(text, CAPTION_CHARACTERS)]
    # Heights in inches: the title, the legend, the panels' titles, the panels, the axis
    # titles and the caption.
    legend_rows = math.ceil((len(chart.labels) + 2) / LEGEND_COLUMNS)
    above = 0.45 + 0.22 * legend_rows + 0.55
    below = 0.6 + 0.16 * len(caption) + 0.15
    height = above + row * inputs + 0.3 + below
    figure, axes = pyplot.subplots(1, len(chart.panels), figsize=(WIDTH, height))
    for axis, panel in zip(axes, chart.panels):
        if isinstance(panel, chart_plan.RatioPanel):
            draw_ratio_panel(axis, panel, chart.labels)
        else:
            draw_dot_panel(axis, panel, chart.labels)
    figure.suptitle(chart.title, fontsize=12, y=1 - 0.12 / height, va="top")
    _legend(figure, axes, chart.labels, 1 - 0.45 / height)
    figure.text(0.012, 0.15 / height, "\n".join(caption), fontsize=8, ha="left", va="bottom",
                linespacing=1.35)
    figure.subplots_adjust(left=0.085, right=0.985, wspace=0.2, top=1 - above / height,
                           bottom=below / height)
    return figure


def draw(chart, path):
    figure = figure_of(chart)
    from matplotlib import pyplot

    figure.savefig(path, dpi=DPI)
    pyplot.close(figure)


def write(families, startups, out):
    """One PNG per family into OUT: FAMILIES maps a family to its rows, STARTUPS a family to
    {tool: seconds} for its whole-process tools. Returns the paths written."""
    written = []
    for family, rows in families.items():
        if not rows:
            continue
        path = os.path.join(out, f"{family}.png")
        draw(chart_plan.chart(family, rows, startups.get(family)), path)
        written.append(path)
    return written
