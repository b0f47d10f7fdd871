"""The benchmark's charts: ratio bars start at 1 and point the way the panel says, only
peers are compared, whole-process peers carry their start-up, and every input's short
name is explained."""

import os

import pytest

from quillmere_tools.bench import chart_plan, datasets
from quillmere_tools.bench.rows import Kind, Row

OURS, PEER, BASE = Kind.OURS, Kind.PEER, Kind.BASELINE


def _rows(family, dataset, figures):
    """Rows of one input: FIGURES maps a tool to (kind, seconds, size)."""
    return [
        Row(family, dataset, tool, kind, seconds, None, size)
        for tool, (kind, seconds, size) in figures.items()
    ]


SUB = ("sub100", "1 MiB random, 100 one-byte substitutions")
REAL = ("real", "a real file in two releases")


def _panel_bars(panel):
    return {(bar.dataset, bar.tool): bar for bar in panel.bars}


@pytest.mark.parametrize(
    ("panel_index", "figures", "expected"),
    [
        # Time: a peer taking 4 times as long is a win for quillmere, drawn right of 1.
        (0, {"quillmere": (OURS, 1.0, 100), "bsdiff4": (PEER, 4.0, 100), "xdelta3": (PEER, 0.5, 100)},
         {"bsdiff4": (1.0, 4.0), "xdelta3": (0.5, 1.0)}),
        # Size: a peer's delta 3 times as large is a win too; a smaller one is drawn left.
        (1, {"quillmere": (OURS, 1.0, 300), "bsdiff4": (PEER, 1.0, 900), "xdelta3": (PEER, 1.0, 100)},
         {"bsdiff4": (1.0, 3.0), "xdelta3": (1 / 3, 1.0)}),
    ],
)
def test_ratio_bars_run_from_1_to_the_peers_figure_over_ours(panel_index, figures, expected):
    panel = chart_plan.chart("diff", _rows("diff", SUB, figures)).panels[panel_index]
    bars = _panel_bars(panel)
    spans = {tool: (bar.start, bar.end) for (_, tool), bar in bars.items()}
    assert spans == {tool: pytest.approx(span) for tool, span in expected.items()}
    # Right of 1 is where quillmere does better, and the panel says so on that side.
    assert ("faster" if panel_index == 0 else "smaller") in panel.better
    assert ("slower" if panel_index == 0 else "larger") in panel.worse


def test_the_diff_chart_draws_the_fast_differ_against_the_exact_one():
    rows = _rows("diff", SUB, {"quillmere": (OURS, 1.0, 100), "quillmere fast": (OURS, 0.1, 90),
                               "zstd": (PEER, 0.2, 50)})
    chart = chart_plan.chart("diff", rows)
    ratios = [{bar.tool: bar.ratio for bar in panel.bars} for panel in chart.panels]
    assert ratios == [{"quillmere fast": pytest.approx(0.1), "zstd": pytest.approx(0.2)},
                      {"quillmere fast": pytest.approx(0.9), "zstd": pytest.approx(0.5)}]
    assert chart.labels["quillmere fast"] == "quillmere fast: ours, not a peer"


@pytest.mark.parametrize(
    ("family", "figures", "peers"),
    [
        ("cbor", {"quillmere": (OURS, 1.0, 10), "quillmere (indefinite)": (OURS, 0.5, 12),
                  "cbor2": (PEER, 3.0, 10)},
         ["cbor2"]),
        ("patch", {"quillmere": (OURS, 1.0, None), "bsdiff4": (PEER, 9.0, None),
                   "plain copy": (BASE, 0.5, None)},
         ["bsdiff4"]),
        # The kind decides, whatever the name says.
        ("patch", {"quillmere": (OURS, 1.0, None), "quillmere 0.1": (PEER, 2.0, None),
                   "memcpy": (BASE, 0.5, None), "tuned": (OURS, 0.8, None)},
         ["quillmere 0.1"]),
    ],
)
def test_ratio_panels_compare_peers_only(family, figures, peers):
    rows = _rows(family, SUB, figures)
    # An input measured against the baseline alone has no place among the peers.
    rows += _rows(family, REAL, {"quillmere": (OURS, 1.0, None), "plain copy": (BASE, 0.5, None)})
    chart = chart_plan.chart(family, rows)
    ratio_panels = [panel for panel in chart.panels if isinstance(panel, chart_plan.RatioPanel)]
    assert ratio_panels
    for panel in ratio_panels:
        assert panel.tools == peers
        assert sorted({bar.tool for bar in panel.bars}) == peers
        assert panel.datasets == ["sub100"]
    # Every tool is still shown where plain figures are, our variant and the baseline
    # labelled as what they are.
    dots = [panel for panel in chart.panels if isinstance(panel, chart_plan.DotPanel)]
    assert {dot.tool for dot in dots[0].dots} == set(figures) | {"plain copy"}
    for tool, (kind, _, _) in figures.items():
        if kind != PEER and tool != "quillmere":
            assert "not a peer" in chart.labels[tool]
        else:
            assert "not a peer" not in chart.labels[tool]


def test_whole_process_peers_carry_their_start_up():
    figures = {
        "quillmere": (OURS, 0.001, None),
        "bsdiff4": (PEER, 0.004, None),
        "xdelta3": (PEER, 0.003, None),
    }
    rows = _rows("patch", SUB, figures)
    # A run no longer than the start-up alone leaves no ratio without it.
    rows += _rows("patch", REAL, {"quillmere": (OURS, 0.001, None), "xdelta3": (PEER, 0.0008, None)})
    chart = chart_plan.chart("patch", rows, {"xdelta3": 0.002})
    bars = _panel_bars(chart.panels[0])
    assert bars["sub100", "xdelta3"].whole_process
    assert bars["sub100", "xdelta3"].without_startup == pytest.approx(1.0)
    assert bars["real", "xdelta3"].whole_process and bars["real", "xdelta3"].without_startup is None
    assert not bars["sub100", "bsdiff4"].whole_process
    assert bars["sub100", "bsdiff4"].without_startup is None
    assert "whole process, 2.0 ms of it start-up" in chart.labels["xdelta3"]
    assert "whole process" not in chart.labels["bsdiff4"]
    assert chart.panels[1].startups == {"xdelta3": pytest.approx(2.0)}  # milliseconds
    assert any("xdelta3 2.0 ms" in text for text in chart.caption)


def _every_input():
    """Each family's inputs as the benchmark measures them, and the tools that it runs on
    each: {family: [((short, label), {tool: kind})]}."""
    cbor = [(name, label) for name, (label, _) in datasets.CBOR_PAYLOADS.items()]
    pairs = [(pair.name, pair.label) for pair in datasets.delta_pairs(quick=True)]
    cases = [(case.name, case.label) for case in datasets.patch_cases(quick=True)]
    return {
        "cbor": [(payload, {"quillmere": OURS, "msgpack": PEER, "cbor2": PEER}) for payload in cbor],
        "loads": [
            (payload, {"quillmere": OURS, "msgpack": PEER, "cbor2": PEER, "marshal": PEER})
            for payload in datasets.loads_payloads(quick=False).items()
        ],
        "diff": [(pair, {"quillmere": OURS, "bsdiff4": PEER}) for pair in pairs],
        "patch": [(pair, {"quillmere": OURS, "bsdiff4": PEER, "plain copy": BASE}) for pair in pairs]
        + [(case, {"quillmere": OURS, "plain copy": BASE}) for case in cases],
    }


@pytest.mark.parametrize("family", ["cbor", "loads", "diff", "patch"])
def test_every_short_name_on_a_chart_is_explained_in_its_caption(family):
    measured = _every_input()[family]
    rows = [
        Row(family, dataset, tool, kind, 0.001, None, 10)
        for dataset, tools in measured
        for tool, kind in tools.items()
    ]
    inputs = [dataset for dataset, _ in measured]
    chart = chart_plan.chart(family, rows)
    caption = " ".join(chart.caption)
    shown = {short for panel in chart.panels for short in panel.datasets}
    assert shown == {short for short, _ in inputs}
    for short, label in inputs:
        assert f"{short} = {label}" in caption


# numpy, under matplotlib, leaves objects at exit that a preloaded leak checker reports,
# which says nothing about these charts.
@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="matplotlib does not run under a preloaded sanitizer"
)
def test_drawn_bars_start_at_1_whichever_way_they_point():
    pytest.importorskip("matplotlib", reason="matplotlib is in the bench extra")
    from matplotlib.figure import Figure

    from quillmere_tools.bench import charts

    rows = _rows(
        "diff", SUB, {"quillmere": (OURS, 1.0, 10), "bsdiff4": (PEER, 5.0, 10), "xdelta3": (PEER, 0.25, 10)}
    )
    chart = chart_plan.chart("diff", rows, {"xdelta3": 0.1})
    axis = Figure().subplots()
    charts.draw_ratio_panel(axis, chart.panels[0], chart.labels)
    spans = sorted(
        (round(bar.get_x(), 6), round(bar.get_x() + bar.get_width(), 6))
        for container in axis.containers
        for bar in container
    )
    assert spans == [(0.25, 1.0), (1.0, 5.0)]
    assert axis.get_xscale() == "log"
    low, high = axis.get_xlim()
    assert low < 0.25 and high > 5.0


@pytest.mark.parametrize(
    "ratio, text",
    [(0.2, "0.20×"), (0.24, "0.24×"), (0.0055, "0.0055×"), (0.999, "1.0×"), (1.0, "1.0×"), (2.44, "2.4×"),
     (9.96, "10×"), (243.4, "243×")],
)
def test_every_factor_has_two_significant_digits_or_is_whole(ratio, text):
    from quillmere_tools.bench import charts  # matplotlib only once it draws

    assert charts.factor(ratio) == text


# A measured diff chart's figures (seconds, delta bytes), whose labels once ran together:
# ratios from 0.0055 to 251 on one axis, six tools on a row, equal sizes in a row.
DIFF_FIGURES = {
    "sub100": {"quillmere": (6.4e-4, 993), "quillmere fast": (2.0e-3, 993), "bsdiff4": (0.156, 676),
               "xdelta3": (0.0238, 764), "xdelta3 -S none": (0.0227, 780), "zstd": (0.0092, 746)},
    "unrelated": {"quillmere": (0.0274, 65541), "quillmere fast": (1.5e-4, 65541), "bsdiff4": (0.025, 66295),
                  "xdelta3": (0.0283, 65606), "xdelta3 -S none": (0.0202, 65572), "zstd": (0.002, 65550),
                  "difflib": (4.38, 66176)},
    "real": {"quillmere": (0.0147, 5282), "quillmere fast": (4.2e-4, 2961), "bsdiff4": (0.0173, 2248),
             "xdelta3": (0.019, 1793), "xdelta3 -S none": (0.0176, 1803), "zstd": (0.0021, 1705),
             "difflib": (3.691, 5431)},
}  # fmt: skip


def _overlapping(boxes):
    return [(a, b) for index, a in enumerate(boxes) for b in boxes[index + 1 :] if a.overlaps(b)]


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="matplotlib does not run under a preloaded sanitizer"
)
def test_the_diff_chart_keeps_its_labels_apart_and_clear_of_the_markers():
    pytest.importorskip("matplotlib", reason="matplotlib is in the bench extra")
    from matplotlib import pyplot

    from quillmere_tools.bench import charts

    rows = [
        Row("diff", (short, short), tool, OURS if tool.startswith("quillmere") else PEER, seconds, None, size)
        for short, tools in DIFF_FIGURES.items()
        for tool, (seconds, size) in tools.items()
    ]
    chart = chart_plan.chart("diff", rows, {"xdelta3": 0.0014, "xdelta3 -S none": 0.0014, "zstd": 0.0013})
    figure = charts.figure_of(chart)
    try:
        renderer = figure.canvas.get_renderer()
        for axis in figure.axes[: len(chart.panels)]:
            factors = [text for text in axis.texts if text.get_text().endswith("×")]
            assert len(factors) == len(axis.patches) - 2  # every bar but the two shades
            boxes = [text.get_window_extent(renderer) for text in factors]
            assert _overlapping(boxes) == []
            inside = axis.get_window_extent(renderer)
            assert all(inside.x0 <= box.x0 and box.x1 <= inside.x1 for box in boxes)
            markers = [
                line.get_window_extent(renderer) for line in axis.get_lines() if line.get_marker() == "D"
            ]
            assert [(box, mark) for box in boxes for mark in markers if box.overlaps(mark)] == []
            ticks = [label.get_window_extent(renderer) for label in axis.get_xticklabels() if label.get_text()]
            assert len(ticks) >= 3 and _overlapping(ticks) == []
    finally:
        pyplot.close(figure)
