"""Timing and peak memory of one operation, in this process or as a child process."""

import gc
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

_PROC_STATUS = "/proc/self/status"
_CLEAR_REFS = "/proc/self/clear_refs"


# A first call shorter than this is a warm-up and is not counted: it pays for the
# allocator's first large blocks (fresh pages, page faults) and cold caches, which
# a program that calls the operation more than once pays only once. Longer calls
# are all counted, so the slowest inputs do not take one run more.
WARM_UP_LIMIT = 0.5


def _timed(operation):
    gc.collect()
    start = time.perf_counter()
    result = operation()
    return time.perf_counter() - start, result


def median_seconds(operation, repetitions):
    """Median wall time of REPETITIONS calls, and the last call's result."""
    first, result = _timed(operation)
    times = [] if first < WARM_UP_LIMIT else [first]
    while len(times) < repetitions:
        result = None
        seconds, result = _timed(operation)
        times.append(seconds)
    return statistics.median(times), result


def _status_kib(field):
    with open(_PROC_STATUS) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise OSError(f"{field} missing from {_PROC_STATUS}")


def peak_memory_supported():
    try:
        with open(_CLEAR_REFS, "w") as clear:
            clear.write("5")
        _status_kib("VmHWM")
    except OSError:
        return False
    return True


def peak_bytes(operation):
    """Extra resident memory at the peak of one call (native allocations included).

    Linux keeps the process's high-water mark of resident memory (VmHWM); writing 5
    to clear_refs brings it down to the current size, so the mark after the call,
    less the size before it, is what the call needed at most. None where unsupported.
    """
    gc.collect()
    try:
        with open(_CLEAR_REFS, "w") as clear:
            clear.write("5")
        before = _status_kib("VmRSS")
    except OSError:
        return None
    result = operation()
    peak = _status_kib("VmHWM")
    del result
    return max(0, peak - before) * 1024


def run_process(command):
    """Wall time of one child process, as a whole."""
    # Its messages go to a file, not a pipe, so a chatty child cannot block on a full pipe.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=errors).returncode
        elapsed = time.perf_counter() - start
        if status != 0:
            errors.seek(0)
            text = errors.read().decode(errors="replace").strip()
            raise RuntimeError(f"{command[0]} exited with {status}: {text}")
    return elapsed


def process_peak(command):
    """Peak resident memory of one run of COMMAND, or None without GNU time.

    Not from wait4 on our own child: Linux starts a child's peak at its parent's, which
    for this process would be the benchmark's own memory. GNU time is a small parent.
    """
    program = shutil.which("time")
    if program is None:
        return None
    with tempfile.NamedTemporaryFile("r") as report:
        status = subprocess.run(
            [program, "-f", "%M", "-o", report.name, *command],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        ).returncode
        lines = report.read().split()
    if status != 0 or not lines or not lines[-1].isdigit():
        return None
    return int(lines[-1]) * 1024


def median_process(command, repetitions):
    """Median wall time over REPETITIONS runs, and the peak memory of one more run."""
    seconds = statistics.median(run_process(command) for _ in range(repetitions))
    return seconds, process_peak(command)


def peak_in_child(arguments):
    """Peak memory of one operation measured by memprobe in a fresh process, or None."""
    package_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    search = [package_root] + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(search))
    probe = subprocess.run(
        [sys.executable, "-m", "quillmere_tools.bench.memprobe", *map(str, arguments)],
        capture_output=True,
        text=True,
        env=env,
    )
    if probe.returncode != 0:
        raise RuntimeError(f"memory probe {' '.join(map(str, arguments))} failed: {probe.stderr.strip()}")
    answer = probe.stdout.strip()
    return None if answer == "n/a" else int(answer)
