"""patch: how each kind of delta item is applied, and how bad deltas are refused."""

import pytest

from quillmere_core.delta import diff, diff_fast, patch

HELLO = b"hello world"


def patched(old, delta_hex):
    return bytes(patch(old, bytes.fromhex(delta_hex)))


@pytest.mark.parametrize(
    ("delta_hex", "expected"),
    [
        ("0005412c0605", b"hello,world"),
        ("4b" + HELLO.hex(), HELLO),  # the replacement form
        ("40", b""),
        ("", b""),
        ("f6", HELLO),  # the unchanged delta alone: a copy of the old value
        ("f60005", b"hello"),  # among other items F6 is skipped
        ("0005f6", b"hello"),
        ("6141", b"A"),  # a text string's content
        ("820005", b"hello"),  # array head skipped, its elements form a match
        ("a10005", b"hello"),  # map head skipped
        ("20f50005", b"hello"),  # negative integer and true skipped
        ("c20005", b"hello"),  # tag skipped
        ("f93c000005", b"hello"),  # half float skipped
        ("001b0000000000000005", b"hello"),  # 8-byte length argument
        ("1b00000000000000061805", b"world"),
        ("5f41614162ff", b"ab"),  # indefinite byte string: its chunks only
        ("7f6161626263ff", b"abc"),
        ("5fff", b""),
        ("0b00", b""),  # empty copy at the very end
        ("000b", HELLO),
        ("0a010a010a01", b"ddd"),  # offsets need not increase
        ("590003787a7a0605", b"xzzworld"),
    ],
)
def test_deltas_apply(delta_hex, expected):
    assert patched(HELLO, delta_hex) == expected


def test_unchanged_delta_gives_the_old_value_back():
    for value in (b"", b"a", b"ab", HELLO, bytes(range(256)) * 40):
        assert bytes(patch(value, bytes(diff(value, value)))) == value
    assert patched(b"", "f6") == b""


@pytest.mark.parametrize(
    ("delta_hex", "message"),
    [
        (
            "000500",
            "bad delta: the copy offset at byte 2 of the delta is not followed by an unsigned"
            " integer length",
        ),
        (
            "004158",
            "bad delta: the copy offset at byte 0 of the delta is not followed by an unsigned"
            " integer length",
        ),
        (
            "00050620",
            "bad delta: the copy offset at byte 2 of the delta is not followed by an unsigned"
            " integer length",
        ),
        ("001901", "truncated delta: the item at byte 1 of the delta runs past its end (3 bytes)"),
        (
            "0005454142",
            "truncated delta: the item at byte 2 of the delta runs past its end (5 bytes)",
        ),
        ("4b6865", "truncated delta: the item at byte 0 of the delta runs past its end (3 bytes)"),
        ("18", "truncated delta: the item at byte 0 of the delta runs past its end (1 bytes)"),
        (
            "5f41614262",
            "truncated delta: the item at byte 3 of the delta runs past its end (5 bytes)",
        ),
        (
            "000c",
            "bad delta: the copy at byte 0 of the delta (offset 0, length 12) lies outside"
            " the old value (11 bytes)",
        ),
        (
            "0c00",
            "bad delta: the copy at byte 0 of the delta (offset 12, length 0) lies outside"
            " the old value (11 bytes)",
        ),
        (
            "40071a7fffffff",
            "bad delta: the copy at byte 1 of the delta (offset 7, length 2147483647) lies"
            " outside the old value (11 bytes)",
        ),
        (
            "1bffffffffffffffff02",
            "bad delta: the copy at byte 0 of the delta (offset 18446744073709551615,"
            " length 2) lies outside the old value (11 bytes)",
        ),
    ],
)
def test_bad_deltas_say_what_and_where(delta_hex, message):
    with pytest.raises(ValueError) as caught:
        patch(HELLO, bytes.fromhex(delta_hex))
    assert str(caught.value) == message


def test_every_cut_of_a_delta_either_applies_or_is_refused():
    delta = bytes.fromhex("011805580341424300")
    expected = {0: b"", 3: b"ello ", 8: b"ello ABC"}
    for cut in range(len(delta) + 1):
        if cut in expected:
            assert bytes(patch(HELLO, delta[:cut])) == expected[cut]
        else:
            with pytest.raises(ValueError, match=r"at byte \d+ of the delta"):
                patch(HELLO, delta[:cut])


# bytes(n) is zero-filled by calloc: a value of 2 GiB costs no memory until read,
# and these calls must refuse it without reading or copying it.
@pytest.fixture(scope="module")
def too_long():
    return bytes(2**31)


def test_patched_value_longer_than_the_limit_is_refused(too_long):
    cases = [
        (
            "f6",
            "patched value too long: the unchanged delta copies an old value of 2147483648"
            " bytes; at most 2147483647 are allowed",
        ),
        (
            "001a80000000",
            "patched value too long: the item at byte 0 of the delta makes it 2147483648"
            " bytes; at most 2147483647 are allowed",
        ),
        (
            "001a7fffffff4161",
            "patched value too long: the item at byte 6 of the delta makes it 2147483648"
            " bytes; at most 2147483647 are allowed",
        ),
    ]
    for delta_hex, message in cases:
        with pytest.raises(ValueError) as caught:
            patch(too_long, bytes.fromhex(delta_hex))
        assert str(caught.value) == message


def test_a_tiny_delta_cannot_ask_for_huge_output():
    old = bytes(1 << 20)
    delta = bytes.fromhex("001a00100000") * 2048  # 2048 copies of 1 MiB
    with pytest.raises(ValueError, match="item at byte 12282 of the delta makes it 2147483648"):
        patch(old, delta)


@pytest.mark.parametrize("differ", [diff, diff_fast], ids=["diff", "diff_fast"])
def test_diff_refuses_values_longer_than_the_limit(too_long, differ):
    for args, name in (((too_long, b""), "old_value"), ((b"", too_long), "new_value")):
        with pytest.raises(ValueError) as caught:
            differ(*args)
        assert str(caught.value) == (
            f"{differ.__name__}: {name} is 2147483648 bytes long; at most 2147483647 are allowed"
        )
