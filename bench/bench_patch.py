"""Speed of ``delta.patch`` against a plain copy of the same bytes.

A 64 MiB old value is rebuilt from deltas of a few large copies (the case that
should run at memory-copy speed), of many small copies, and of one literal (the
replacement form). The baseline is ``bytearray(old)``: one allocation and one
copy of all the bytes, which is the least any patch must do.

    python bench/bench_patch.py [--quick]

``run(quick)`` returns one dict per case, for ``quillmere-core bench``.
"""

import random
import sys
import time

from quillmere_core.delta import PythonInBuf, patch

MIB = 1 << 20


def _uint(major, value):
    head = major << 5
    if value < 24:
        return bytes([head | value])
    for info, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if value < 1 << (8 * size):
            return bytes([head | info]) + value.to_bytes(size, "big")
    raise ValueError(value)


def _copies(pieces):
    return b"".join(_uint(0, offset) + _uint(0, length) for offset, length in pieces)


def _cases(size):
    quarter = size // 4
    few = [(2 * quarter, quarter), (0, quarter), (3 * quarter, quarter), (quarter, quarter)]
    block = 4096
    many = [(offset, block) for offset in range(size - block, -1, -block)]
    return [
        ("few large copies", "4 copies of a quarter each, out of order", _copies(few)),
        ("many 4 KiB copies", f"{len(many)} copies of 4 KiB, reversed", _copies(many)),
        ("one literal", "the replacement form: the whole value as one byte string", None),
    ]


def _best(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def run(quick: bool = False) -> list[dict]:
    size = (8 if quick else 64) * MIB
    repeats = 3 if quick else 7
    old = random.Random(7).randbytes(size)
    old_buffer = PythonInBuf(old)
    copy_seconds = _best(lambda: bytearray(old), repeats)
    rows = []
    for name, label, delta in _cases(size):
        if delta is None:
            delta = _uint(2, size) + old
        delta_buffer = PythonInBuf(delta)
        if name == "few large copies":
            expected = old[2 * size // 4 : 3 * size // 4] + old[: size // 4]
            assert bytes(patch(old_buffer, delta_buffer))[: size // 2] == expected
        seconds = _best(lambda: patch(old_buffer, delta_buffer), repeats)
        rows.append(
            {
                "benchmark": "patch",
                "case": name,
                "label": label,
                "value_bytes": size,
                "delta_bytes": len(delta),
                "seconds": seconds,
                "mb_per_s": size / seconds / 1e6,
                "copy_mb_per_s": size / copy_seconds / 1e6,
                "ratio_to_copy": copy_seconds / seconds,
            }
        )
    return rows


def main(argv):
    rows = run(quick="--quick" in argv)
    print(f"patch of a {rows[0]['value_bytes'] // MIB} MiB value "
          f"(plain copy: {rows[0]['copy_mb_per_s']:.0f} MB/s)")
    for row in rows:
        print(
            f"  {row['case']:<18} delta {row['delta_bytes']:>10} B  "
            f"{row['mb_per_s']:>8.0f} MB/s  {row['ratio_to_copy']:.2f} x copy speed"
        )


if __name__ == "__main__":
    main(sys.argv[1:])
