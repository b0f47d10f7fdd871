"""`quillmere-core info`: what a delta holds and whether it applies, without patching."""

import random

import pytest
from cli_support import REPO, one_error_line, run, tools_importable

from quillmere_core import delta

tools_importable()
from quillmere_tools import cli, info  # noqa: E402
from quillmere_tools.errors import InputError  # noqa: E402
from quillmere_tools.info import DeltaFault, read_contents  # noqa: E402

HELLO = b"hello world"


def _report(**fields):
    names = ["form", "copies", "literals", "skipped items", "new size", "least old size"]
    return [f"{name}: {fields[name.replace(' ', '_')]}" for name in names]


REPORTS = [
    # name, delta, the report
    (
        "edit script",
        bytes.fromhex("00 05 41 2c 05 06"),
        _report(
            form="edit script",
            copies="2 covering 11 bytes",
            literals="1 covering 1 byte",
            skipped_items=0,
            new_size="12 bytes",
            least_old_size="11 bytes",
        ),
    ),
    (
        "replacement",
        bytes.fromhex("43 78 79 7a"),
        _report(
            form="replacement",
            copies="0 covering 0 bytes",
            literals="1 covering 3 bytes",
            skipped_items=0,
            new_size="3 bytes",
            least_old_size="0 bytes",
        ),
    ),
    (
        "unchanged",
        bytes.fromhex("f6"),
        _report(
            form="unchanged",
            copies="0 covering 0 bytes",
            literals="0 covering 0 bytes",
            skipped_items=0,
            new_size="that of the old value",
            least_old_size="0 bytes",
        ),
    ),
    (
        # Items diff never writes: an array head and a tag skipped, a text string and an
        # indefinite byte string's chunk as literals, a copy repeated, a zero-length copy.
        "hand-made",
        bytes.fromhex("82 06 05 06 05 d8 61 41 5f 41 42 ff 08 00"),
        _report(
            form="edit script",
            copies="3 covering 10 bytes",
            literals="2 covering 2 bytes",
            skipped_items=4,
            new_size="12 bytes",
            least_old_size="11 bytes",
        ),
    ),
]


@pytest.mark.parametrize("name, data, report", REPORTS, ids=[case[0] for case in REPORTS])
def test_info_reports_the_form_and_the_contents(tmp_path, name, data, report):
    (tmp_path / "delta").write_bytes(data)
    (tmp_path / "old").write_bytes(HELLO)
    result = run("info", "delta", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    assert result.stdout.decode().splitlines() == report
    # With the old value it applies to; the unchanged form's new size is then known.
    checked = run("info", "delta", "--old", "old", cwd=tmp_path)
    assert checked.returncode == 0, checked.stderr
    expected = [line.replace("that of the old value", "11 bytes") for line in report]
    assert checked.stdout.decode().splitlines() == [*expected, "applies to old 'old': yes"]
    assert len(bytes(delta.patch(HELLO, data))) == (11 if name == "unchanged" else int(report[4].split()[2]))


def test_info_of_a_delta_made_by_diff_from_standard_input(tmp_path):
    old = bytes(range(256)) * 40
    new = old[:5000] + b"inserted" + old[6000:]
    (tmp_path / "old").write_bytes(old)
    made = bytes(delta.diff(old, new))
    result = run("info", "-", "--old", "old", stdin=made, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[0] == "form: edit script"
    assert f"new size: {len(new)} bytes" in lines
    assert lines[-1] == "applies to old 'old': yes"


def test_a_delta_for_a_longer_old_value_does_not_apply(tmp_path):
    (tmp_path / "delta").write_bytes(bytes.fromhex("00 05 41 2c 05 06"))
    (tmp_path / "short").write_bytes(b"hello")
    result = run("info", "delta", "--old", "short", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.decode().splitlines()[-2:] == ["least old size: 11 bytes", "applies to old 'short': no"]
    assert one_error_line(result, "info") == (
        "quillmere-core info: error: delta 'delta' does not apply to old file 'short': bad delta: the "
        "copy at byte 4 of the delta (offset 5, length 6) lies outside the old value (5 bytes); "
        "usually the wrong old value was given"
    )


REFUSED = [
    # name, delta, the message after "quillmere-core info: error: "
    ("empty", b"", "empty delta 'delta': diff never writes one; it is probably the output of a failed command"),
    (
        "unimplemented bytes",
        b"\x00\x05" + b"\xe0" * 1000,
        "malformed delta 'delta': 1000 unimplemented CBOR codes, the first e0; it is probably not a delta",
    ),
    (
        "offset without length",
        bytes.fromhex("00 05 00"),
        "malformed delta 'delta': bad delta: the copy offset at byte 2 of the delta is not followed "
        "by an unsigned integer length",
    ),
    (
        "truncated",
        bytes.fromhex("00 05 45 41 42"),
        "malformed delta 'delta': truncated delta: the item at byte 2 of the delta runs past its end (5 bytes)",
    ),
    (
        "too long",
        bytes.fromhex("00 1a 7f ff ff ff 41 41"),
        "malformed delta 'delta': patched value too long: the item at byte 6 of the delta makes it "
        "2147483648 bytes; at most 2147483647 are allowed",
    ),
]


@pytest.mark.parametrize("name, data, message", REFUSED, ids=[case[0] for case in REFUSED])
def test_info_refuses_malformed_deltas_in_one_line(tmp_path, name, data, message):
    (tmp_path / "delta").write_bytes(data)
    result = run("info", "delta", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == b""
    assert one_error_line(result, "info") == f"quillmere-core info: error: {message}"


def _random_delta(rng, other_bytes=0xE0):
    """Mostly the initial bytes of interest, else any of the first OTHER_BYTES."""
    interesting = [0x00, 0x05, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1F, 0x20, 0x3C, 0x40, 0x41, 0x43, 0x58,
                   0x5F, 0x60, 0x61, 0x7F, 0x80, 0x82, 0x9F, 0xA1, 0xBF, 0xC0, 0xD8, 0xDB, 0xF4, 0xF6, 0xF9,
                   0xFA, 0xFB, 0xFC, 0xFF]  # fmt: skip
    return bytes(
        rng.choice(interesting) if rng.random() < 0.7 else rng.randrange(other_bytes) for _ in range(rng.randrange(12))
    )


def test_the_walk_agrees_with_patch_on_random_deltas():
    # Whether the delta applies, the new size, and the first fault in patch's own words.
    rng = random.Random(22)
    for _ in range(20000):
        data = _random_delta(rng)
        old = bytes(rng.randrange(30))
        if data == b"\xf6":
            continue
        try:
            expected, error = len(bytes(delta.patch(old, data))), None
        except ValueError as refusal:
            expected, error = None, str(refusal)
        try:
            got, fault = read_contents(data, len(old)).new_size, None
        except DeltaFault as refusal:
            got, fault = None, str(refusal)
        assert (got, fault) == (expected, error), data.hex()


def _refusal(say):
    """The tool's one line for a refused delta, or None."""
    try:
        refusal = say()
    except InputError as error:
        return str(error)
    return None if refusal is None else str(refusal)


def test_patch_and_info_refuse_random_deltas_in_the_same_words():
    # patch tells unimplemented codes from the module's diagnostic lines, info from its
    # walk; a copy past the old value stops the module, not the walk.
    rng = random.Random(2223)
    refused = 0
    for _ in range(6000):
        data = _random_delta(rng, other_bytes=0x100)
        if not data:
            continue  # refused where it is read
        old = bytes(rng.randrange(30))
        by_patch = _refusal(lambda: cli._patch(delta, old, data, ("'old'", "'d'")) and None)
        by_info = _refusal(lambda: info.describe(data, "'d'", old, "'old'")[1])
        assert by_patch == by_info, data.hex()
        refused += by_patch is not None
    assert refused > 1000


def test_the_readme_example_is_what_info_prints(tmp_path):
    old = (REPO / "samples" / "handbook-v1.md").read_bytes()
    new = (REPO / "samples" / "handbook-v2.md").read_bytes()
    (tmp_path / "handbook-v1.md").write_bytes(old)
    (tmp_path / "handbook.delta").write_bytes(bytes(delta.diff(old, new)))
    result = run("info", "handbook.delta", "--old", "handbook-v1.md", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    shown = "".join(f"    {line}\n" for line in result.stdout.decode().splitlines())
    readme = (REPO / "README.md").read_text()
    assert f"    $ quillmere-core info handbook.delta --old handbook-v1.md\n{shown}" in readme
