"""Side-by-side timing of our diff against bsdiff4 and xdelta3 (measurement only).

    bench_delta --write DIR
    python bench/compare_peers.py BUILD_DIR/bench_delta DIR

In-process: bsdiff4.diff here against bench_delta's own in-process table.
Whole process: `bench_delta --diff OLD NEW OUT` against `xdelta3 -e -S none -s OLD NEW OUT`.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

NAMES = [
    "random-1M-100-substitutions",
    "random-1M-10-ins-10-del-blocks",
    "random-16M-1000-substitutions",
    "unrelated-64K",
    "text-1M-1pct-words",
    "equal-64M",
    "one-byte-64M",
]


def median_seconds(runs, body):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        body()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def process_seconds(runs, command, out_path):
    def body():
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    seconds = median_seconds(runs, body)
    return seconds, os.path.getsize(out_path)


def main():
    bench, directory = sys.argv[1], sys.argv[2]
    try:
        import bsdiff4
    except ImportError:
        bsdiff4 = None
    print(f"{'dataset':32} {'bsdiff ms':>10} {'bsdiff B':>10} {'xdelta ms':>10} "
          f"{'xdelta B':>10} {'ours ms':>10} {'ours B':>10}")
    with tempfile.TemporaryDirectory() as scratch:
        for name in NAMES:
            old_path = os.path.join(directory, name + ".old")
            new_path = os.path.join(directory, name + ".new")
            with open(old_path, "rb") as f:
                old = f.read()
            with open(new_path, "rb") as f:
                new = f.read()
            runs = 3 if len(new) > 8 << 20 else 5
            bs_ms = bs_size = float("nan")
            if bsdiff4 is not None:
                result = []
                bs_ms = median_seconds(1 if len(new) > 8 << 20 else 3,
                                       lambda: result.append(bsdiff4.diff(old, new))) * 1000
                bs_size = len(result[-1])
            xd_out = os.path.join(scratch, "x.out")
            xd_s, xd_size = process_seconds(
                runs, ["xdelta3", "-f", "-e", "-S", "none", "-s", old_path, new_path, xd_out],
                xd_out)
            our_out = os.path.join(scratch, "o.out")
            our_s, our_size = process_seconds(runs, [bench, "--diff", old_path, new_path, our_out],
                                              our_out)
            print(f"{name:32} {bs_ms:10.1f} {bs_size:10} {xd_s * 1000:10.1f} {xd_size:10} "
                  f"{our_s * 1000:10.1f} {our_size:10}", flush=True)


if __name__ == "__main__":
    main()
