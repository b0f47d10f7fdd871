"""The delta tools under comparison, each behind the same two calls: make a delta, apply it.

Peers are imported when a tool is made, never when this module is imported, so the
command-line tool works without the bench extra installed.
"""

import difflib
import os
import shutil
import tempfile

from quillmere_tools import delta_heads
from quillmere_tools.bench import measure
from quillmere_tools.bench.rows import Kind

# Runs of a whole-process command on empty inputs beside each timed run; the fastest of
# them all is its start-up.
STARTUP_SAMPLES = 5


class Result:
    """One measured operation: median time, peak memory (None: to be measured apart) and its output."""

    def __init__(self, seconds, peak, output):
        self.seconds = seconds
        self.peak = peak
        self.output = output


def _in_process(operation, repetitions):
    # Peak memory is measured in a fresh process (memprobe): here, memory that earlier
    # repetitions freed would be reused and hide what one call needs.
    seconds, output = measure.median_seconds(operation, repetitions)
    return Result(seconds, None, output)


class Quillmere:
    name = "quillmere"
    kind = Kind.OURS

    def __init__(self):
        from quillmere_core import delta

        self._delta = delta

    def applies(self, pair):
        return True

    def diff(self, pair, repetitions):
        result = _in_process(lambda: self._delta.diff(pair.old, pair.new), repetitions)
        result.output = bytes(result.output)
        return result

    def patch(self, pair, delta, repetitions):
        result = _in_process(lambda: self._delta.patch(pair.old, delta), repetitions)
        result.output = bytes(result.output)
        return result


class QuillmereFast(Quillmere):
    """delta.diff_fast: our hash matcher, whose deltas the same delta.patch applies."""

    name = "quillmere fast"

    def diff(self, pair, repetitions):
        result = _in_process(lambda: self._delta.diff_fast(pair.old, pair.new), repetitions)
        result.output = bytes(result.output)
        return result


class Bsdiff4:
    name = "bsdiff4"
    kind = Kind.PEER

    def __init__(self):
        import bsdiff4

        self._bsdiff4 = bsdiff4

    def applies(self, pair):
        return True

    def diff(self, pair, repetitions):
        return _in_process(lambda: self._bsdiff4.diff(pair.old, pair.new), repetitions)

    def patch(self, pair, delta, repetitions):
        return _in_process(lambda: self._bsdiff4.patch(pair.old, delta), repetitions)


class Xdelta3:
    """The xdelta3 command with its default settings, timed as a whole process (the
    base of every peer that runs as a command).

    Its time therefore includes process start-up and reading and writing the files
    (kept in memory-backed storage where the machine has it); its memory is the
    process's peak resident size.
    """

    name = "xdelta3"
    command = "xdelta3"
    kind = Kind.PEER
    options = ()
    in_process = False
    startup_input = b""  # the old and new value of the start-up runs

    def __init__(self):
        self._program = shutil.which(self.command)
        if self._program is None:
            raise ImportError(
                f"the {self.command} command is not installed (Debian package {self.command})"
            )
        scratch = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        self._directory = tempfile.TemporaryDirectory(prefix="quillmere-bench-", dir=scratch)
        self._startups = {"diff": [], "patch": []}  # seconds of each run on empty inputs

    def applies(self, pair):
        return True

    def _path(self, name):
        return os.path.join(self._directory.name, name)

    def _write(self, name, data):
        with open(self._path(name), "wb") as out:
            out.write(data)

    def _read(self, name):
        with open(self._path(name), "rb") as handle:
            return handle.read()

    def _diff_command(self, old="old", new="new", delta="delta"):
        paths = [self._path(name) for name in (old, new, delta)]
        return [self._program, "-e", "-f", *self.options, "-s", *paths]

    def _patch_command(self, old="old", delta="delta", out="out"):
        paths = [self._path(name) for name in (old, delta, out)]
        return [self._program, "-d", "-f", "-s", *paths]

    def _sample_startup(self):
        """A few runs of both commands on empty inputs, beside every timed run: the
        fastest over the whole benchmark is the start-up even on a busy machine."""
        if not self._startups["diff"]:
            self._write("empty-old", self.startup_input)
            self._write("empty-new", self.startup_input)
        for _ in range(STARTUP_SAMPLES):
            diff = self._diff_command("empty-old", "empty-new", "empty-delta")
            self._startups["diff"].append(measure.run_process(diff))
            patch = self._patch_command("empty-old", "empty-delta", "empty-out")
            self._startups["patch"].append(measure.run_process(patch))

    def diff(self, pair, repetitions):
        self._write("old", pair.old)
        self._write("new", pair.new)
        self._sample_startup()
        seconds, peak = measure.median_process(self._diff_command(), repetitions)
        return Result(seconds, peak, self._read("delta"))

    def patch(self, pair, delta, repetitions):
        self._write("old", pair.old)
        self._write("delta", delta)
        self._sample_startup()
        seconds, peak = measure.median_process(self._patch_command(), repetitions)
        return Result(seconds, peak, self._read("out"))

    def startup(self):
        """Seconds of the diff and of the patch command on empty inputs: what every run
        pays before any work (process start, its buffers, opening the files). The fastest
        run: a fixed cost, which a busy machine only adds to, so that what is taken out of
        a timed run is never noise."""
        if not self._startups["diff"]:
            self._sample_startup()
        return min(self._startups["diff"]), min(self._startups["patch"])

    def close(self):
        self._directory.cleanup()


class Xdelta3Plain(Xdelta3):
    """xdelta3 without its secondary compression: its deltas are not compressed either,
    as quillmere's are not."""

    name = "xdelta3 -S none"
    options = ("-S", "none")


class Zstd(Xdelta3):
    """zstd --patch-from: the old value as a dictionary of long-distance matches; its
    deltas are entropy-coded, and may also copy from the new value itself."""

    name = "zstd"
    command = "zstd"
    options = ("-3", "--long=31")
    startup_input = b"a"  # zstd 1.5.4 aborts on an empty --patch-from file

    def _diff_command(self, old="old", new="new", delta="delta"):
        old_path, new_path, delta_path = (self._path(name) for name in (old, new, delta))
        return [self._program, "-q", "-f", *self.options, f"--patch-from={old_path}", new_path,
                "-o", delta_path]

    def _patch_command(self, old="old", delta="delta", out="out"):
        old_path, delta_path, out_path = (self._path(name) for name in (old, delta, out))
        return [self._program, "-q", "-f", "-d", "--long=31", f"--patch-from={old_path}",
                delta_path, "-o", out_path]


class PlainCopy:
    """The floor for patch: bytearray(new), one allocation and one copy of every new byte."""

    name = "plain copy"
    kind = Kind.BASELINE

    def patch(self, pair, repetitions):
        return _in_process(lambda: bytearray(pair.new), repetitions)


class Difflib:
    """difflib.SequenceMatcher over bytes, its opcodes written as a delta in quillmere's format.

    So its delta sizes compare directly; its time includes writing the delta. Patching
    such a delta is quillmere's own patch, so this peer has no patch figures. It is
    quadratic in the worst case, so it only runs on small inputs.
    """

    name = "difflib"
    kind = Kind.PEER
    largest = 128 * 1024
    patches = False

    def applies(self, pair):
        return max(len(pair.old), len(pair.new)) <= self.largest

    @staticmethod
    def _delta(old, new):
        pieces = []
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new).get_opcodes():
            if tag == "equal":
                pieces.append(delta_heads.cbor_head(0, i1) + delta_heads.cbor_head(0, i2 - i1))
            elif tag in ("replace", "insert"):
                pieces.append(delta_heads.cbor_head(2, j2 - j1) + new[j1:j2])
        return b"".join(pieces)

    def diff(self, pair, repetitions):
        # Seconds per call: one repetition in a quick run, three otherwise.
        return _in_process(lambda: self._delta(pair.old, pair.new), 1 if repetitions < 5 else 3)


def delta_tools():
    """Every tool that can run here, quillmere first; and a note for each one that cannot."""
    tools, missing = [Quillmere(), QuillmereFast()], []
    for tool_class in (Bsdiff4, Xdelta3, Xdelta3Plain, Zstd, Difflib):
        try:
            tools.append(tool_class())
        except ImportError as error:
            missing.append(f"{tool_class.name}: {error}")
    return tools, missing
