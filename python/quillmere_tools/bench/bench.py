"""``quillmere-core bench``: quillmere_core against its peers, in one run.

Families: cbor (dumps against msgpack and cbor2), loads (against msgpack, cbor2 and
marshal; see codec.py), diff and patch (against bsdiff4, the
xdelta3 command with and without its secondary compression, and difflib; patch also
against a plain copy of the new value). Each figure is the median of several
repetitions after a warm-up call (see measure.median_seconds); peak memory comes from one more call. Results: results.md and one PNG
chart per family. The same datasets, written as files (``--write-datasets DIR``), feed
the C++ programs in bench/, so their figures line up with these.
"""

import os
import platform
import tempfile
import time

from quillmere_tools.bench import charts, codec, datasets, measure, peers, report
from quillmere_tools.bench.rows import Kind, Row
from quillmere_tools.errors import InputError
from quillmere_tools.standard_streams import say


def _progress(text):
    say(f"bench: {text}")


def _require_peers():
    missing = []
    for module in ("cbor2", "msgpack", "bsdiff4", "matplotlib"):
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    if missing:
        raise InputError(
            f"the benchmark needs {', '.join(missing)}: pip install 'quillmere_core[bench]'"
        )


def _write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def _measure_pair(pair, tools, quillmere, repetitions, scratch):
    old_path = _write(scratch, "old", pair.old)
    new_path = _write(scratch, "new", pair.new)
    diff_rows, patch_rows = [], []
    for tool in tools:
        if not tool.applies(pair):
            continue
        in_process = getattr(tool, "in_process", True)
        made = tool.diff(pair, repetitions)
        delta = made.output
        delta_path = _write(scratch, "delta", delta)
        if in_process:
            made.peak = measure.peak_in_child(["delta", tool.name, "diff", old_path, new_path])
        patch_row = None
        if getattr(tool, "patches", True):
            applied = tool.patch(pair, delta, repetitions)
            if in_process:
                applied.peak = measure.peak_in_child(["delta", tool.name, "patch", old_path, delta_path])
            patch_row = Row("patch", (pair.name, pair.label), tool.name, tool.kind, applied.seconds, applied.peak)
            patch_rows.append(patch_row)
            restored = applied.output
        else:
            restored = quillmere.patch(pair, delta, 1).output
        note = "" if restored == pair.new else "round trip FAILED"
        if patch_row is not None:
            patch_row.note = note
        diff_rows.append(
            Row("diff", (pair.name, pair.label), tool.name, tool.kind, made.seconds, made.peak, len(delta), note)
        )
        _progress(
            f"diff {pair.name}: {tool.name} {made.seconds * 1000:.1f} ms, delta {len(delta)} B"
            + (f" ({note})" if note else "")
        )
    patch_rows.append(_plain_copy_row(pair, old_path, new_path, repetitions))
    return diff_rows, patch_rows


def _plain_copy_row(pair, old_path, new_path, repetitions):
    copy = peers.PlainCopy()
    copied = copy.patch(pair, repetitions)
    peak = measure.peak_in_child(["delta", copy.name, "patch", old_path, new_path])
    return Row("patch", (pair.name, pair.label), copy.name, copy.kind, copied.seconds, peak)


def bench_patch_cases(quick, repetitions, scratch):
    """Patch alone, with deltas written by hand, against a plain copy of the new value."""
    from quillmere_core import delta

    rows = []
    for case in datasets.patch_cases(quick):
        old_path = _write(scratch, "old", case.old)
        delta_path = _write(scratch, "delta", case.delta)
        new_path = _write(scratch, "new", case.new)
        seconds, patched = measure.median_seconds(lambda: delta.patch(case.old, case.delta), repetitions)
        note = "" if bytes(patched) == case.new else "round trip FAILED"
        del patched
        peak = measure.peak_in_child(["delta", "quillmere", "patch", old_path, delta_path])
        rows.append(Row("patch", (case.name, case.label), "quillmere", Kind.OURS, seconds, peak, note=note))
        rows.append(_plain_copy_row(case, old_path, new_path, repetitions))
        _progress(f"patch {case.name}: quillmere {seconds * 1000:.1f} ms" + (f" ({note})" if note else ""))
    return rows


def whole_process_startups(tools):
    """Family -> {tool: seconds of its command on empty inputs}, for the tools timed as a
    whole process."""
    startups = {"diff": {}, "patch": {}}
    for tool in tools:
        if not getattr(tool, "in_process", True):
            startups["diff"][tool.name], startups["patch"][tool.name] = tool.startup()
            _progress(f"start-up {tool.name}: {startups['diff'][tool.name] * 1000:.1f} ms diff, "
                      f"{startups['patch'][tool.name] * 1000:.1f} ms patch")
    return startups


def bench_delta(quick, repetitions):
    tools, missing = peers.delta_tools()
    for note in missing:
        _progress(f"skipped {note}")
    diff_rows, patch_rows = [], []
    try:
        with tempfile.TemporaryDirectory(prefix="quillmere-bench-") as scratch:
            for pair in datasets.delta_pairs(quick):
                made, applied = _measure_pair(pair, tools, tools[0], repetitions, scratch)
                diff_rows += made
                patch_rows += applied
            patch_rows += bench_patch_cases(quick, repetitions, scratch)
        startups = whole_process_startups(tools)
    finally:
        for tool in tools:
            if hasattr(tool, "close"):
                tool.close()
    return diff_rows, patch_rows, missing, startups


def _default_out():
    return os.path.join("bench", "results") if os.path.isdir("bench") else "quillmere-bench"


def _cpus():
    """The CPUs this run may use: its affinity mask, which taskset or a container may
    hold below the machine's count; the machine's count where no mask is known."""
    machine = os.cpu_count()
    try:
        usable = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # no affinity call on this system
        return f"{machine} CPUs"
    plural = "" if usable == 1 else "s"
    return f"{usable} CPU{plural} (affinity mask; the machine has {machine})"


def _machine():
    return (
        f"{platform.machine()}, {_cpus()}, Python {platform.python_version()}, "
        f"{platform.system()} {platform.release()}"
    )


def write_datasets(directory, quick):
    """The diff datasets as files for the C++ programs; no peer is needed for that."""
    try:
        names = datasets.write(directory, quick)
    except OSError as error:
        raise InputError(f"cannot write the datasets to {directory!r}: {error.strerror or error}") from None
    _progress(f"wrote {len(names)} pairs (NAME.old, NAME.new) to {directory}: {' '.join(names)}")


def run(quick=False, out=None, datasets_dir=None):
    """Run every family, write results.md and the charts into OUT, print the tables.
    With DATASETS_DIR, only write the datasets there."""
    if datasets_dir is not None:
        write_datasets(datasets_dir, quick)
        return
    _require_peers()
    out = out or _default_out()
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as error:
        raise InputError(f"cannot create {out!r}: {error.strerror or error}") from None
    repetitions = 3 if quick else 5
    started = time.perf_counter()
    cbor_rows = codec.bench_dumps(repetitions, _progress)
    loads_rows = codec.bench_loads(repetitions, quick, _progress)
    diff_rows, patch_rows, missing, startups = bench_delta(quick, repetitions)
    notes = report.notes(
        repetitions=repetitions,
        machine=_machine(),
        memory=measure.peak_memory_supported(),
        skipped=missing,
        quick=quick,
        startups=startups,
    )
    text = report.markdown(cbor_rows, diff_rows, patch_rows, notes, loads_rows)
    with open(os.path.join(out, "results.md"), "w") as handle:
        handle.write(text)
    families = {"cbor": cbor_rows, "loads": loads_rows, "diff": diff_rows, "patch": patch_rows}
    written = charts.write(families, startups, out)
    print(text)
    _progress(
        f"wrote {os.path.join(out, 'results.md')} and {', '.join(written)} "
        f"in {time.perf_counter() - started:.0f} s"
    )

