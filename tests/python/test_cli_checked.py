"""Checked deltas: diff names OLD and NEW by hash before the delta; patch refuses a
wrong OLD before writing and a damaged delta before the rename; the module's own patch
applies every checked delta as it stands."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from cli_support import CHECK_BYTES, check_bytes, one_error_line, run, tools_importable

from quillmere_core import delta

tools_importable()
from quillmere_tools import cli  # noqa: E402

WRONG_OLD = "quillmere-core patch: error: OLD is not the file this delta was made from: "


def _text(size, seed):
    rng = random.Random(seed)
    words = [b"delta", b"patch", b"buffer", b"engine", b"value", b"stream", b"offset", b"\n"]
    return b" ".join(rng.choice(words) for _ in range(size // 5))[:size]


OLD = _text(6000, 1)
NEW = OLD[:2000] + b"a few new words" + OLD[2100:5000] + OLD[:300]

# Pairs that give each form: a copy of the whole old value stands for the unchanged one.
FORMS = [
    ("edit script", OLD, NEW),
    ("replacement", b"abc", b"something else entirely"),
    ("empty replacement", OLD, b""),
    ("unchanged", OLD, OLD),
    ("unchanged short", b"x", b"x"),
]
ENGINES = [["--exact"], ["--fast"], []]


@pytest.mark.parametrize("engine", ENGINES, ids=["exact", "fast", "default"])
@pytest.mark.parametrize("name, old, new", FORMS, ids=[case[0] for case in FORMS])
def test_every_checked_delta_applies_with_the_modules_patch(tmp_path, name, old, new, engine):
    (tmp_path / "old").write_bytes(old)
    (tmp_path / "new").write_bytes(new)
    checked = run("diff", *engine, "-q", "old", "new", cwd=tmp_path).stdout
    plain = run("diff", *engine, "--plain", "-q", "old", "new", cwd=tmp_path).stdout
    differ = delta.diff if engine == ["--exact"] else delta.diff_fast
    assert plain == bytes(differ(old, new))
    assert checked[:CHECK_BYTES] == check_bytes(old, new)
    assert bytes(delta.patch(old, checked)) == bytes(delta.patch(old, plain)) == new
    # The unchanged form behind the check is one copy of the whole old value.
    assert (plain == b"\xf6") == (checked[CHECK_BYTES:] == bytes([0x00, 0x19]) + len(old).to_bytes(2, "big"))
    for delta_file, written in (("checked", checked), ("plain", plain)):
        (tmp_path / delta_file).write_bytes(written)
        applied = run("patch", "old", delta_file, "-o", "out", cwd=tmp_path)
        assert applied.returncode == 0, applied.stderr
        assert (tmp_path / "out").read_bytes() == new
        assert f"({'no check' if delta_file == 'plain' else 'checked'})" not in applied.stderr.decode()
        assert (", checked)" in applied.stderr.decode()) == (delta_file == "checked")


def _same_length_other():
    changed = bytearray(OLD)
    changed[3000] ^= 0x20  # one letter's case: the copies still fit
    return bytes(changed)


WRONG_OLDS = [
    # name, the OLD given to patch
    ("swapped: the new file", NEW),
    ("same length, one byte other", _same_length_other()),
    ("longer", OLD + b"tail"),
    ("shorter", OLD[:-1]),
    ("empty", b""),
]


@pytest.mark.parametrize("engine", ENGINES[:2], ids=["exact", "fast"])
@pytest.mark.parametrize("name, wrong", WRONG_OLDS, ids=[case[0] for case in WRONG_OLDS])
def test_a_wrong_old_is_refused_before_anything_is_written(tmp_path, name, wrong, engine):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    (tmp_path / "wrong").write_bytes(wrong)
    assert run("diff", *engine, "old", "new", "-o", "d", cwd=tmp_path).returncode == 0
    (tmp_path / "out").write_bytes(b"keep me")
    for target in (("-o", "out"), ("-o", "fresh"), ()):
        refused = run("patch", "wrong", "d", *target, cwd=tmp_path)
        assert refused.returncode == 1
        assert one_error_line(refused, "patch").startswith(WRONG_OLD)
        assert refused.stdout == b""
    assert (tmp_path / "out").read_bytes() == b"keep me"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["d", "new", "old", "out", "wrong"]
    # info --old says the same; the right OLD passes both.
    told = run("info", "d", "--old", "wrong", cwd=tmp_path)
    assert told.returncode == 1
    assert told.stdout.decode().splitlines()[-1].endswith("its hash differs; it is not the file this delta was made from")
    assert run("info", "d", "--old", "old", cwd=tmp_path).returncode == 0


def _flipped(data, position, bit=0x01):
    damaged = bytearray(data)
    damaged[position] ^= bit
    return bytes(damaged)


def _damaged_cases():
    checked = check_bytes(OLD, NEW) + bytes(delta.diff_fast(OLD, NEW))
    literal = checked.index(b"a few new words")
    return [
        # name, the damaged delta, the start of the message after "error: "
        ("new hash", _flipped(checked, 20), "delta 'd' is damaged: the patched value hashes to"),
        ("a literal byte", _flipped(checked, literal + 3), "delta 'd' is damaged: the patched value hashes to"),
        ("a copy's length", _flipped(checked, CHECK_BYTES + 3), "delta 'd' is damaged"),
        ("old hash", _flipped(checked, 10), "OLD is not the file this delta was made from"),
        ("cut short", checked[:-1], "malformed delta 'd' (bytes counted after its 24-byte check)"),
        ("version", _flipped(checked, 5, 0x02), "delta 'd' is a checked delta of a version this tool does not read"),
        ("the check cut short", checked[:20], "malformed delta 'd': its check is cut short or damaged at byte 15"),
        ("the marker alone", checked[:5], "malformed delta 'd': its check is cut short or damaged at byte 5"),
        ("marker", _flipped(checked, 0, 0x04), "malformed delta 'd': an item that patch skips"),
    ]


DAMAGED = _damaged_cases()


@pytest.mark.parametrize("name, damaged, message", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_a_damaged_checked_delta_is_refused_and_the_target_kept(tmp_path, name, damaged, message):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "d").write_bytes(damaged)
    (tmp_path / "out").write_bytes(b"keep me")
    refused = run("patch", "old", "d", "-o", "out", cwd=tmp_path)
    assert refused.returncode == 1
    assert one_error_line(refused, "patch").startswith(f"quillmere-core patch: error: {message}")
    assert (tmp_path / "out").read_bytes() == b"keep me"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["d", "old", "out"]


def test_no_single_bit_flip_of_a_checked_delta_gives_a_wrong_new_value(tmp_path, capsys):
    # Every flip is refused, or gives the right value (a copy moved to equal bytes).
    old, new = OLD[:700], OLD[:300] + b"inserted" + OLD[320:700] + b"appended"
    checked = check_bytes(old, new) + bytes(delta.diff(old, new))
    (tmp_path / "old").write_bytes(old)
    refused = 0
    for position in range(len(checked)):
        for bit in range(8):
            (tmp_path / "d").write_bytes(_flipped(checked, position, 1 << bit))
            (tmp_path / "out").unlink(missing_ok=True)
            status = cli.run(["patch", str(tmp_path / "old"), str(tmp_path / "d"), "-o", str(tmp_path / "out"), "-q"])
            assert status in (0, 1)
            if status == 0:
                assert (tmp_path / "out").read_bytes() == new, (position, bit)
            else:
                assert not (tmp_path / "out").exists()
                refused += 1
    capsys.readouterr()
    assert refused > 0.95 * 8 * len(checked)


def test_info_shows_the_hashes_and_says_when_a_delta_carries_none(tmp_path):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    run("diff", "old", "new", "-o", "checked", cwd=tmp_path)
    run("diff", "--plain", "old", "new", "-o", "plain", cwd=tmp_path)
    prefix = check_bytes(OLD, NEW)
    told = run("info", "checked", "--old", "old", cwd=tmp_path)
    assert told.returncode == 0, told.stderr
    assert told.stdout.decode().splitlines()[-4:] == [
        "check: XXH3-64 of the old and the new value (checked delta, version 1)",
        f"old hash: {prefix[7:15].hex()}",
        f"new hash: {prefix[16:24].hex()}",
        "checked against old 'old': its hash is the one the delta carries",
    ]
    plain = run("info", "plain", "--old", "old", cwd=tmp_path)
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.decode().splitlines()[-2].startswith("check: none (a plain delta")
    # The items after the check are counted alone: both report the same delta.
    assert told.stdout.decode().splitlines()[:6] == plain.stdout.decode().splitlines()[:6]


@pytest.mark.parametrize(
    "options, engine",
    [((), "fast"), (("--fast",), "fast"), (("--exact",), "exact"), (("--exact", "--plain"), "exact")],
)
def test_the_summary_names_the_engine(tmp_path, options, engine):
    (tmp_path / "old").write_bytes(OLD)
    (tmp_path / "new").write_bytes(NEW)
    made = run("diff", *options, "old", "new", "-o", "d", cwd=tmp_path)
    assert f"(edit script, {engine} differ, {'plain' if '--plain' in options else 'checked'})" in made.stderr.decode()


def test_exact_and_fast_together_are_a_usage_error(tmp_path):
    result = run("diff", "--exact", "--fast", "a", "b", cwd=tmp_path)
    assert result.returncode == 2
    assert "--exact and --fast" in one_error_line(result, "diff")


@settings(max_examples=400, deadline=None)
@given(tail=st.binary(max_size=60), cut=st.integers(0, CHECK_BYTES), old=st.binary(max_size=40))
def test_any_bytes_behind_the_marker_are_told_in_one_refusal_or_described(tail, cut, old):
    # A check cut anywhere, or followed by anything: info and patch refuse it in the
    # same words (patch may add that OLD would pass for a delta), or both take it;
    # nothing else escapes.
    from quillmere_tools.commands import info, patch
    from quillmere_tools.delta_checks import ORDER_HINT
    from quillmere_tools.errors import InputError

    data = check_bytes(old, b"")[:cut] + tail if cut >= 5 else check_bytes(old, b"")[:5] + tail
    said = []
    for say in (lambda: patch.check(old, data, ("'old'", "'d'")) and None, lambda: info.describe(data, "'d'", old, "'old'")[1]):
        try:
            refusal = say()
        except InputError as error:
            refusal = error
        said.append(None if refusal is None else str(refusal).removesuffix(f" {ORDER_HINT}"))
    assert said[0] == said[1]
