"""The benchmark's shared pieces: the datasets the C++ programs read, the hand-written
patch deltas, and which rows count as peers in the report."""

import os
import subprocess
import sys

import pytest

from quillmere_core import delta
from quillmere_tools.bench import datasets, measure, report
from quillmere_tools.bench.rows import Kind, Row


def test_written_datasets_are_the_pairs_the_tool_measures(tmp_path):
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    result = subprocess.run(
        [sys.executable, "-m", "quillmere_tools", "bench", "--quick", "--write-datasets", "data"],
        cwd=tmp_path, capture_output=True, env=env,
    )
    assert result.returncode == 0, result.stderr
    pairs = datasets.delta_pairs(quick=True)
    written = sorted(path.name for path in (tmp_path / "data").iterdir())
    assert written == sorted(f"{pair.name}{suffix}" for pair in pairs for suffix in (".old", ".new"))
    for pair in pairs:
        assert (tmp_path / "data" / f"{pair.name}.old").read_bytes() == pair.old, pair.name
        assert (tmp_path / "data" / f"{pair.name}.new").read_bytes() == pair.new, pair.name
        assert pair.old != pair.new, pair.name


def test_a_quick_run_measures_the_same_bytes_as_a_full_run():
    full = {pair.name: pair for pair in datasets.delta_pairs(quick=False)}
    quick = datasets.delta_pairs(quick=True)
    assert {pair.name for pair in quick} < set(full)
    for pair in quick:
        assert (pair.old, pair.new) == (full[pair.name].old, full[pair.name].new), pair.name


def test_write_datasets_reports_a_directory_it_cannot_make(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    result = subprocess.run(
        [sys.executable, "-m", "quillmere_tools", "bench", "--quick", "--write-datasets",
         str(tmp_path / "file" / "data")],
        capture_output=True,
    )
    assert result.returncode == 1
    assert b"cannot write the datasets" in result.stderr
    assert b"Traceback" not in result.stderr


def test_engine_pairs_differ_in_exactly_the_byte_they_promise():
    equal, one_byte = datasets.engine_pairs()
    assert equal.old == equal.new and len(equal.old) == 64 << 20
    assert one_byte.old == equal.old and len(one_byte.new) == len(one_byte.old)
    middle = len(one_byte.old) // 2
    assert one_byte.new[:middle] == one_byte.old[:middle]
    assert one_byte.new[middle] != one_byte.old[middle]
    assert one_byte.new[middle + 1 :] == one_byte.old[middle + 1 :]


@pytest.mark.parametrize("case", datasets.patch_cases(quick=True), ids=lambda case: case.name)
def test_hand_written_patch_deltas_rebuild_the_new_value(case):
    assert bytes(delta.patch(case.old, case.delta)) == case.new
    assert len(case.new) == len(case.old)
    if not case.name.startswith("literal"):
        assert case.new != case.old  # the copies really reorder the value


OURS, PEER, BASE = Kind.OURS, Kind.PEER, Kind.BASELINE


@pytest.mark.parametrize(
    "tools, expected",
    [
        # Our own variants and the plain copy are shown, but never the peer to beat.
        ([("quillmere", OURS, 1.0), ("quillmere (indefinite)", OURS, 0.5), ("cbor2", PEER, 3.0)], 3.0),
        ([("quillmere", OURS, 1.0), ("plain copy", BASE, 0.1), ("bsdiff4", PEER, 4.0), ("xdelta3 -S none", PEER, 2.0)], 2.0),
        ([("quillmere", OURS, 1.0), ("plain copy", BASE, 0.1)], None),
    ],
)
def test_best_peer_leaves_out_our_variants_and_the_baseline(tools, expected):
    rows = [Row("patch", ("x", "x"), tool, kind, seconds, None) for tool, kind, seconds in tools]
    assert report.best_peer(rows, "seconds") == expected


class _Clock:
    """A perf_counter whose every call moves on by `step` seconds, so a timed call
    lasts exactly `step`."""

    def __init__(self, step):
        self.now = 0.0
        self.step = step

    def __call__(self):
        self.now += self.step
        return self.now


@pytest.mark.parametrize(
    ("call_seconds", "calls"),
    [(0.001, 4), (measure.WARM_UP_LIMIT, 3), (2.0, 3)],
)
def test_a_short_first_call_is_a_warm_up_and_not_counted(monkeypatch, call_seconds, calls):
    monkeypatch.setattr(measure.time, "perf_counter", _Clock(call_seconds))
    made = []
    seconds, result = measure.median_seconds(lambda: made.append(len(made)) or len(made), 3)
    assert len(made) == calls
    assert result == calls
    assert seconds == pytest.approx(call_seconds)



@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no affinity mask on this system")
def test_the_report_counts_the_cpus_of_the_affinity_mask():
    from quillmere_tools.bench import bench

    saved = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(saved)})
        line = bench._machine()
    finally:
        os.sched_setaffinity(0, saved)
    assert f", 1 CPU (affinity mask; the machine has {os.cpu_count()})," in line
