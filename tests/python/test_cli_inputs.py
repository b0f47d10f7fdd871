"""How the tool reads its inputs: by their actual size, in pieces from streams, under
its limits, and no delta that diff writes is too long for patch."""

import io
import os
import sys

import pytest
from child_support import SANITIZED
from cli_support import CHECK_BYTES, DELTA_LIMIT, ENGINE_LIMIT, run, tool_delta, tools_importable

from quillmere_core import delta

tools_importable()
from quillmere_tools import errors, inputs  # noqa: E402

# ASan reserves address space of its own: a cap on it means nothing there.
capped_address_space = pytest.mark.skipif(
    SANITIZED or os.name != "posix",
    reason="needs resource limits and a build without AddressSanitizer",
)

# What `ulimit -v 1500000` sets: far less than the 2 GiB the engine's limit allows.
ADDRESS_SPACE = 1_500_000 * 1024


def _cap_address_space():
    import resource  # POSIX only, like the tests that use it

    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


@pytest.mark.parametrize("length", [0, 1, 23, 24, 255, 256, 65535, 65536, 100_000])
def test_the_delta_limit_is_the_longest_delta_diff_writes(tmp_path, length):
    # Nothing of the new value is in an empty old value: either differ writes the whole
    # new value as one byte string, the longest form it has, and the tool its check before.
    new = bytes(index % 251 for index in range(length))
    longest = length + inputs.byte_string_head_size(length)
    assert [len(bytes(differ(b"", new))) for differ in (delta.diff, delta.diff_fast)] == [longest, longest]
    (tmp_path / "empty").write_bytes(b"")
    (tmp_path / "new").write_bytes(new)
    assert len(run("diff", "empty", "new", "-q", cwd=tmp_path).stdout) == CHECK_BYTES + longest
    limit = CHECK_BYTES + ENGINE_LIMIT + inputs.byte_string_head_size(ENGINE_LIMIT)
    assert inputs.DELTA_LIMIT == limit == DELTA_LIMIT


@capped_address_space
@pytest.mark.parametrize(
    "args",
    [("diff", "a", "b"), ("patch", "a", "delta"), ("dump", "doc.json")],
    ids=lambda args: args[0],
)
def test_small_inputs_need_no_more_memory_than_their_size(tmp_path, args):
    (tmp_path / "a").write_bytes(b"hello world!")
    (tmp_path / "b").write_bytes(b"hello there!")
    (tmp_path / "delta").write_bytes(bytes(delta.diff(b"hello world!", b"hello there!")))
    (tmp_path / "doc.json").write_text('{"a": [1, 2]}')
    result = run(*args, cwd=tmp_path, preexec_fn=_cap_address_space)
    assert result.returncode == 0, result.stderr
    assert result.stdout


class _RecordingReader(io.BufferedReader):
    """Notes the size of every read and reads one byte, so that a sparse file of
    2 GiB can stand for a real one: what matters is what the tool asks for. (One
    byte, not none: an empty delta is refused.)"""

    def read(self, size=-1):
        self.asked.append(size)
        return b"\x00"


@pytest.mark.parametrize("size, refused", [(DELTA_LIMIT, False), (DELTA_LIMIT + 1, True)])
def test_a_delta_as_long_as_the_longest_diff_writes_is_read_in_one_piece(tmp_path, monkeypatch, size, refused):
    # (A real run of a 2 GiB value through diff and patch needs some 8 GiB of memory
    # and disk: too much for the test suite. Its delta's length is tested above.)
    with open(tmp_path / "delta", "wb") as sparse:
        sparse.truncate(size)
    opened = []

    def recording_open(path, mode):
        reader = _RecordingReader(io.FileIO(path, mode.replace("b", "")))
        reader.asked = []
        opened.append(reader)
        return reader

    monkeypatch.setattr(inputs, "open", recording_open, raising=False)
    if refused:
        with pytest.raises(errors.InputError) as caught:
            inputs.read_input(str(tmp_path / "delta"), "delta", inputs.DELTA)
        assert str(caught.value).endswith(f"is {size} bytes; diff writes no delta longer than {DELTA_LIMIT} bytes")
        assert opened[0].asked == []
    else:
        inputs.read_input(str(tmp_path / "delta"), "delta", inputs.DELTA)
        assert opened[0].asked == [size]


def test_standard_input_is_read_whole_in_pieces(tmp_path):
    old = bytes(range(256)) * 8192  # 2 MiB: more than one piece
    new = old[: 1 << 20] + b"inserted" + old[1 << 20 :]
    (tmp_path / "old").write_bytes(old)
    result = run("diff", "old", "-", "-q", stdin=new, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == tool_delta(old, new)


class _Stdin:
    """Standard input read from a pipe that holds DATA, then its end."""

    def __init__(self, data):
        reading, writing = os.pipe()
        os.write(writing, data)  # small enough for the pipe's buffer
        os.close(writing)
        self.buffer = open(reading, "rb")


@pytest.fixture
def small_pieces(monkeypatch):
    monkeypatch.setattr(inputs, "CHUNK", 3)
    return inputs.Limit(10, "at most 10 here")


@pytest.mark.parametrize("length", [0, 1, 9, 10])
def test_a_stream_up_to_the_limit_is_read_whole(monkeypatch, small_pieces, length):
    data = bytes(range(length))
    stdin = _Stdin(data)
    monkeypatch.setattr(sys, "stdin", stdin)
    with stdin.buffer:
        assert inputs.read_input("-", "input", small_pieces) == data


@pytest.mark.parametrize("length", [11, 12, 1000])
def test_a_stream_past_the_limit_is_refused(monkeypatch, small_pieces, length):
    stdin = _Stdin(bytes(length))
    monkeypatch.setattr(sys, "stdin", stdin)
    with stdin.buffer, pytest.raises(errors.InputError) as caught:
        inputs.read_input("-", "input", small_pieces)
    assert str(caught.value) == "input on standard input is more than 10 bytes; at most 10 here"


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="needs /proc")
def test_a_file_that_reports_no_size_is_read_in_pieces(monkeypatch):
    # Files in /proc are regular but report a size of 0.
    monkeypatch.setattr(inputs, "CHUNK", 7)
    content = inputs.read_input("/proc/self/stat", "input")
    assert content.split()[0] == str(os.getpid()).encode()


@pytest.mark.parametrize("length, refused", [(10, False), (11, True)])
def test_a_regular_file_is_refused_by_its_size(tmp_path, small_pieces, length, refused):
    (tmp_path / "input").write_bytes(bytes(length))
    if refused:
        with pytest.raises(errors.InputError) as caught:
            inputs.read_input(str(tmp_path / "input"), "input", small_pieces)
        assert str(caught.value).endswith("is 11 bytes; at most 10 here")
    else:
        assert inputs.read_input(str(tmp_path / "input"), "input", small_pieces) == bytes(length)
