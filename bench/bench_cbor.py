"""cbor.dumps against cbor2's C encoder, and how the cost of dumps grows with the input.

Run as a script for a table, or call run(quick) for the rows:

    python bench/bench_cbor.py [--quick]

Each figure is the median of several repetitions of a timed batch of calls. `ratio` is
cbor2's time divided by dumps' time (above 1: dumps is faster).
"""

from __future__ import annotations

import random
import statistics
import sys
import time

from quillmere_core.cbor import dumps

try:
    from cbor2 import _cbor2

    cbor2_dumps = _cbor2.dumps
except ImportError:  # pragma: no cover - the comparison needs cbor2's C extension
    cbor2_dumps = None


def json_like_document(target_bytes: int = 1_000_000) -> list:
    """Records as a JSON API would return them: dicts of strings, ints, floats and lists."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    records = []
    size = 0
    while size < target_bytes:
        record = {
            "id": rng.randrange(1 << 40),
            "name": " ".join(rng.choice(words) for _ in range(3)),
            "email": f"user{rng.randrange(10**6)}@example.com",
            "active": rng.random() < 0.5,
            "score": round(rng.uniform(0, 100), 2),
            "ratio": rng.random(),
            "count": rng.randrange(1000),
            "tags": [rng.choice(words) for _ in range(rng.randrange(1, 6))],
            "history": [rng.randrange(-500, 500) for _ in range(8)],
            "position": {"x": rng.uniform(-1e3, 1e3), "y": rng.uniform(-1e3, 1e3), "z": 0.5},
            "note": None,
        }
        records.append(record)
        size += len(cbor2_dumps(record)) if cbor2_dumps else 250
    return records


def nested_lists(depth: int) -> list:
    value: list = [1, "leaf", 2.5]
    for _ in range(depth):
        value = [value]
    return value


def small_ints(count: int) -> list:
    return [i % 1000 for i in range(count)]


def floats(count: int) -> list:
    rng = random.Random(11)
    return [rng.random() * 1000 if i % 4 else float(i % 2048) for i in range(count)]


def per_call_seconds(call, quick: bool) -> float:
    """Median over repetitions of the mean time of one call within a batch."""
    batch_target = 0.02 if quick else 0.1
    repetitions = 3 if quick else 7
    loops = 1
    while True:
        start = time.perf_counter()
        for _ in range(loops):
            call()
        elapsed = time.perf_counter() - start
        if elapsed >= batch_target:
            break
        loops *= 2 if elapsed == 0 else max(2, int(batch_target / elapsed * 1.2))
    samples = [elapsed / loops]
    for _ in range(repetitions - 1):
        start = time.perf_counter()
        for _ in range(loops):
            call()
        samples.append((time.perf_counter() - start) / loops)
    return statistics.median(samples)


def comparison_rows(quick: bool) -> list[dict]:
    workloads = [
        (
            f"json-like document ~{2 if quick else 10}00 KB",
            json_like_document(200_000 if quick else 1_000_000),
        ),
        ("100,000 small ints", small_ints(100_000)),
        ("100,000 floats", floats(100_000)),
        ("10 MB bytes", bytes(10 * 2**20)),
        ("nested lists, depth 500", nested_lists(500)),
    ]
    rows = []
    for name, value in workloads:
        row = {
            "kind": "compare",
            "name": name,
            "output_bytes": len(dumps(value)),
            "dumps_s": per_call_seconds(lambda: dumps(value), quick),
            "dumps_definite_s": per_call_seconds(lambda: dumps(value, False), quick),
        }
        if cbor2_dumps is not None:
            row["cbor2_s"] = per_call_seconds(lambda: cbor2_dumps(value), quick)
            row["ratio"] = row["cbor2_s"] / row["dumps_s"]
        rows.append(row)
    return rows


def growth_rows(quick: bool) -> list[dict]:
    rows = []
    counts = (10**4, 10**5) if quick else (10**4, 10**5, 10**6)
    for label, make in (("ints", small_ints), ("floats", floats)):
        first = None
        for count in counts:
            value = make(count)
            seconds = per_call_seconds(lambda: dumps(value), quick)
            per_item = seconds / count
            first = first or per_item
            row = {
                "kind": "growth",
                "name": f"list of {count:,} {label}",
                "items": count,
                "dumps_s": seconds,
                "ns_per_item": per_item * 1e9,
                # Cost per item relative to the smallest list: 1.0 means linear growth.
                "growth": per_item / first,
            }
            if cbor2_dumps is not None:
                row["cbor2_s"] = per_call_seconds(lambda: cbor2_dumps(value), quick)
                row["ratio"] = row["cbor2_s"] / seconds
            rows.append(row)
    return rows


def run(quick: bool = False) -> list[dict]:
    """All rows: the comparisons with cbor2, then the growth series."""
    return comparison_rows(quick) + growth_rows(quick)


def format_table(rows: list[dict]) -> str:
    def cell(value, scale=1.0, digits=3):
        return "-" if value is None else f"{value * scale:.{digits}f}"

    header = ("workload", "dumps ms", "definite ms", "cbor2 ms", "ratio", "ns/item", "growth")
    lines = [f"{header[0]:26}" + "".join(f"{title:>12}" for title in header[1:])]
    for row in rows:
        cells = (
            cell(row["dumps_s"], 1e3),
            cell(row.get("dumps_definite_s"), 1e3),
            cell(row.get("cbor2_s"), 1e3),
            cell(row.get("ratio"), digits=2),
            cell(row.get("ns_per_item"), digits=1),
            cell(row.get("growth"), digits=2),
        )
        lines.append(f"{row['name']:26}" + "".join(f"{text:>12}" for text in cells))
    lines.append("ratio: cbor2 time / dumps time; growth: ns/item relative to the 10^4 list")
    return "\n".join(lines)


if __name__ == "__main__":
    if cbor2_dumps is None:
        print("cbor2's C extension (cbor2._cbor2) is not importable; showing dumps alone")
    print(format_table(run(quick="--quick" in sys.argv[1:])))
