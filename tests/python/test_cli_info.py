"""`quillmere-core info`: what a delta holds and whether it applies, without patching."""

import random

import pytest
from cli_support import REPO, one_error_line, run, tools_importable

from quillmere_core import delta

tools_importable()
from quillmere_tools.commands import info, patch  # noqa: E402
from quillmere_tools.errors import InputError  # noqa: E402

HELLO = b"hello world"
# What --old checks of a plain delta, and no more: the format holds no checksum.
FITS = "checked against old {old}: the copies fit its {size} bytes (a plain delta: nothing more can be checked)"
NO_CHECK = "check: none (a plain delta; nothing tells whether an old value is the one it was made from)"


def _report(**fields):
    names = ["form", "copies", "literals", "skipped items", "new size", "least old size"]
    return [f"{name}: {fields[name.replace(' ', '_')]}" for name in names] + [NO_CHECK]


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
        # The replacement of an empty new value: the one empty literal diff writes.
        "empty replacement",
        bytes.fromhex("40"),
        _report(
            form="replacement",
            copies="0 covering 0 bytes",
            literals="1 covering 0 bytes",
            skipped_items=0,
            new_size="0 bytes",
            least_old_size="0 bytes",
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
    assert checked.stdout.decode().splitlines() == [*expected, FITS.format(old="'old'", size=11)]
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
    assert lines[-1] == FITS.format(old="'old'", size=len(old))


def test_a_delta_for_a_longer_old_value_does_not_apply(tmp_path):
    (tmp_path / "delta").write_bytes(bytes.fromhex("00 05 41 2c 05 06"))
    (tmp_path / "short").write_bytes(b"hello")
    result = run("info", "delta", "--old", "short", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.decode().splitlines()[-3:] == [
        "least old size: 11 bytes",
        NO_CHECK,
        "checked against old 'short': a copy reaches past its 5 bytes",
    ]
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


def _skips(initial, position):
    return f"an item that patch skips (initial byte {initial}) at byte {position}"


def _long_head(initial, position):
    return f"a head not in its shortest form (initial byte {initial}) at byte {position}"


NEVER_WRITTEN = [
    # name, delta, the item at fault as the refusal names it
    ("a space", "20", _skips("20", 0)),
    ("a digit", "30", _skips("30", 0)),
    ("skipped among literals", "20 41 61", _skips("20", 0)),
    ("hand-made", "82 06 05 06 05 d8 61 41 5f 41 42 ff 08 00", _skips("82", 0)),
    ("two nulls", "f6 f6", _skips("f6", 0)),
    ("a null after a copy", "00 05 f6", _skips("f6", 2)),
    ("an indefinite string", "00 05 5f 41 61 ff", _skips("5f", 2)),
    ("a text string", "00 05 61 41", "a text string (diff writes literals as byte strings) at byte 2"),
    ("a long offset", "18 05 05", _long_head("18", 0)),
    ("a long length", "00 19 00 05", _long_head("19", 1)),
    ("an 8-byte length", "00 1b 00 00 00 00 00 00 00 05", _long_head("1b", 1)),
    ("a reserved zero", "1c 05", _long_head("1c", 0)),
    ("a long literal head", "58 01 61", _long_head("58", 0)),
    ("a zero-length copy", "00 00", "a copy of length 0 at byte 0"),
    ("a zero-length copy later", "00 05 41 2c 05 00", "a copy of length 0 at byte 4"),
    ("an empty literal", "00 05 40", "a literal of length 0 at byte 2"),
    ("two empty literals", "40 40", "a literal of length 0 at byte 0"),
]


@pytest.mark.parametrize("name, data, item", NEVER_WRITTEN, ids=[case[0] for case in NEVER_WRITTEN])
def test_a_delta_holding_an_item_diff_never_writes_is_refused(tmp_path, name, data, item):
    data = bytes.fromhex(data)
    (tmp_path / "x").write_bytes(data)
    (tmp_path / "old").write_bytes(HELLO)
    words = f"error: malformed delta 'x': {item} of the delta, which diff never writes; it is probably not a delta"
    for command, args in (("info", ("x",)), ("patch", ("old", "x", "-o", "out"))):
        result = run(command, *args, cwd=tmp_path)
        assert result.returncode == 1
        assert one_error_line(result, command) == f"quillmere-core {command}: {words}"
        # info tells what the delta holds before it refuses it; patch writes nothing.
        shown = result.stdout.decode().splitlines()
        assert (shown[0].startswith("form: "), shown[-1]) == (True, NO_CHECK) if command == "info" else shown == []
    assert sorted(path.name for path in tmp_path.iterdir()) == ["old", "x"]
    bytes(delta.patch(HELLO, data))  # the module's own patch still takes it


SKIPPED_NAMED = [
    # delta, info's line for the items patch skips: their count, and the first of them
    ("20 41 61", "1, the first a negative integer (initial byte 20) at byte 0"),
    ("00 05 f6", "1, the first a null (initial byte f6) at byte 2"),
    ("00 05 5f 41 61 ff", "2, the first the start of an indefinite byte string (initial byte 5f) at byte 2"),
    ("82 06 05 06 05 d8 61 41 5f 41 42 ff 08 00", "4, the first an array head (initial byte 82) at byte 0"),
    ("41 61 fb 00 00 00 00 00 00 00 00", "1, the first a float (initial byte fb) at byte 2"),
    ("00 05 61 41 c1 3c", "2"),  # the first item diff never writes is the text string
]


@pytest.mark.parametrize("data, line", SKIPPED_NAMED, ids=[case[0] for case in SKIPPED_NAMED])
def test_info_names_the_items_patch_skips_and_still_refuses_them(tmp_path, data, line):
    (tmp_path / "x").write_bytes(bytes.fromhex(data))
    result = run("info", "x", cwd=tmp_path)
    assert result.returncode == 1
    assert "it is probably not a delta" in one_error_line(result, "info")
    assert f"skipped items: {line}" in result.stdout.decode().splitlines()


def _driver_pairs(rng):
    """Pairs that make diff write each of its forms, with heads at every width."""
    base = bytes(rng.randrange(256) for _ in range(70000))
    pairs = [(b"", b""), (b"x", b""), (b"", b"x"), (b"x", b"x"), (b"xy", b"xy"), (b"xy", b"xz"), (HELLO, HELLO)]
    for size in (23, 24, 255, 256, 65535, 65536):
        pairs.append((base[:size], base[:size] + b"tail" * 8))  # a copy of SIZE bytes
        pairs.append((base[:100], base[:50] + bytes(size) + base[50:100]))  # a literal of SIZE bytes
        pairs.append((base, base[size : size + 1000]))  # a copy from offset SIZE
    for _ in range(200):
        old = base[: rng.randrange(2000)]
        new = bytearray(old)
        for _ in range(rng.randrange(6)):
            at = rng.randrange(len(new) + 1)
            new[at : at + rng.randrange(40)] = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        pairs.append((old, bytes(new)))
    return pairs


def test_no_delta_diff_writes_holds_an_item_the_tool_refuses():
    forms = set()
    for old, new in _driver_pairs(random.Random(29)):
        made = bytes(delta.diff(old, new))
        walk = delta._walk(made, len(old))
        assert (walk["odd"], walk["fault"], walk["outside"], walk["unimplemented"]) == (None, None, None, 0), made[:40].hex()
        forms.add(walk["form"])
    assert forms == {"edit script", "replacement", "unchanged"}


def test_swapped_arguments_are_hinted_at_when_old_would_pass_for_a_delta(tmp_path):
    (tmp_path / "d").write_bytes(bytes.fromhex("00 05 41 2c 05 06"))
    (tmp_path / "text").write_bytes(HELLO)
    text = (
        "malformed delta 'text': a text string (diff writes literals as byte strings) at byte 0 of the delta, "
        "which diff never writes; it is probably not a delta"
    )
    swapped = run("patch", "d", "text", cwd=tmp_path)
    assert swapped.returncode == 1
    assert one_error_line(swapped, "patch").endswith(f"{text} (are the arguments in the order OLD DELTA?)")
    # An OLD that info would refuse too gives no hint.
    neither = run("patch", "text", "text", cwd=tmp_path)
    assert one_error_line(neither, "patch").endswith(text)


def _random_delta(rng, other_bytes=0xE0):
    """Mostly the initial bytes of interest, else any of the first OTHER_BYTES."""
    interesting = [0x00, 0x05, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1F, 0x20, 0x3C, 0x40, 0x41, 0x43, 0x58,
                   0x5F, 0x60, 0x61, 0x7F, 0x80, 0x82, 0x9F, 0xA1, 0xBF, 0xC0, 0xD8, 0xDB, 0xF4, 0xF6, 0xF9,
                   0xFA, 0xFB, 0xFC, 0xFF]  # fmt: skip
    return bytes(
        rng.choice(interesting) if rng.random() < 0.7 else rng.randrange(other_bytes) for _ in range(rng.randrange(12))
    )


def test_the_walk_agrees_with_patch_on_random_deltas():
    # Whether the delta applies, the new size, and the first fault in patch's own words:
    # a copy outside the old value, unless something is wrong before it.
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
        walk = delta._walk(data, len(old))
        faults = [fault for fault in (walk["outside"], walk["fault"]) if fault is not None]
        first = min(faults, key=lambda fault: fault[0])[1] if faults else None
        assert (None if faults else walk["new_size"], first) == (expected, error), data.hex()


def _refusal(say):
    """The tool's one line for a refused delta, or None."""
    try:
        refusal = say()
    except InputError as error:
        return str(error)
    return None if refusal is None else str(refusal)


def test_patch_and_info_refuse_random_deltas_in_the_same_words():
    # Both decide from the module's walk, through their own paths.
    rng = random.Random(2223)
    refused = 0
    for _ in range(6000):
        data = _random_delta(rng, other_bytes=0x100)
        if not data:
            continue  # refused where it is read
        old = bytes(rng.randrange(30))
        by_patch = _refusal(lambda: patch.check(old, data, ("'old'", "'d'")) and None)
        by_info = _refusal(lambda: info.describe(data, "'d'", old, "'old'")[1])
        assert by_patch == by_info, data.hex()
        refused += by_patch is not None
    assert refused > 1000


def test_the_readme_example_is_what_info_prints(tmp_path):
    old = (REPO / "samples" / "handbook-v1.md").read_bytes()
    new = (REPO / "samples" / "handbook-v2.md").read_bytes()
    (tmp_path / "handbook-v1.md").write_bytes(old)
    (tmp_path / "handbook-v2.md").write_bytes(new)
    assert run("diff", "handbook-v1.md", "handbook-v2.md", "-o", "handbook.delta", cwd=tmp_path).returncode == 0
    result = run("info", "handbook.delta", "--old", "handbook-v1.md", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    shown = "".join(f"    {line}\n" for line in result.stdout.decode().splitlines())
    readme = (REPO / "README.md").read_text()
    assert f"    $ quillmere-core info handbook.delta --old handbook-v1.md\n{shown}" in readme
