"""Timing and peak memory of one operation, in this process or as a child process."""

import gc
import os
import statistics
import subprocess
import sys
import tempfile
import time

_PROC_STATUS = "/proc/self/status"
_CLEAR_REFS = "/proc/self/clear_refs"


def median_seconds(operation, repetitions):
    """Median wall time of REPETITIONS calls, and the last call's result."""
    times = []
    result = None
    for _ in range(repetitions):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = operation()
        times.append(time.perf_counter() - start)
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
    """Wall time and peak resident memory of one child process (from wait4), as a whole."""
    # Its messages go to a file, not a pipe, so a chatty child cannot block on a full pipe.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            text = errors.read().decode(errors="replace").strip()
            raise RuntimeError(f"{command[0]} exited with {child.returncode}: {text}")
    return elapsed, usage.ru_maxrss * 1024


def median_process(command, repetitions):
    """Median wall time over REPETITIONS runs and the largest peak memory seen."""
    runs = [run_process(command) for _ in range(repetitions)]
    return statistics.median(run[0] for run in runs), max(run[1] for run in runs)


def peak_in_child(arguments):
    """Peak memory of one operation measured by memprobe in a fresh process, or None."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    search = [package_root] + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(search))
    probe = subprocess.run(
        [sys.executable, "-m", "quillmere_tools.memprobe", *map(str, arguments)],
        capture_output=True,
        text=True,
        env=env,
    )
    if probe.returncode != 0:
        raise RuntimeError(f"memory probe {' '.join(map(str, arguments))} failed: {probe.stderr.strip()}")
    answer = probe.stdout.strip()
    return None if answer == "n/a" else int(answer)
