"""delta.diff_fast: deltas that the unchanged patch applies, diff's rules at the edges,
and the same bytes on every run."""

import hashlib
import random
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from test_delta_roundtrip import LENGTHS, ROUND_TRIP, mutate, random_value

from quillmere_core.delta import PythonInBuf, PythonOutBuf, diff, diff_fast, patch

IN = "quillmere_core.delta.PythonInBuf"
OUT = "quillmere_core.delta.PythonOutBuf"


def test_docstring_follows_the_generated_layout():
    assert diff_fast.__doc__ == (
        f"diff_fast(old_value: {IN}, new_value: {IN}) -> {OUT}\n\n\n"
        "    Fast diff between 'old_value' and 'new_value': a delta in diff's format,\n"
        "    found by a hash matcher in about linear time; not the minimal edit script\n    \n"
    )


def test_arguments_and_errors_are_diffs():
    assert bytes(patch(b"abc", bytes(diff_fast(PythonInBuf(b"abc"), new_value=b"abd")))) == b"abd"
    assert isinstance(diff_fast(b"", b""), PythonOutBuf)
    with pytest.raises(TypeError, match=r"^diff_fast\(\): incompatible function arguments"):
        diff_fast(bytearray(b"a"), b"b")
    with pytest.raises(RuntimeError, match=r"^$"):
        diff_fast(None, b"")


def shuffled(rng, value, block):
    pieces = [value[at : at + block] for at in range(0, len(value), block)]
    rng.shuffle(pieces)
    return b"".join(pieces)


@st.composite
def fast_pairs(draw):
    # Alphabet 1 gives runs; 4 and 26 repetitive data, where 8-byte keys recur.
    alphabet = draw(st.sampled_from([1, 2, 4, 26, 256]))
    rng = random.Random(draw(st.integers(0, 2**32 - 1)))
    old = random_value(rng, draw(LENGTHS), alphabet)
    kind = draw(st.sampled_from(["edited", "shuffled", "unrelated", "equal"]))
    if kind == "edited":
        new = mutate(rng, old, draw(st.integers(0, 40)), alphabet)
    elif kind == "shuffled":
        new = shuffled(rng, old, draw(st.integers(1, 3000)))
    elif kind == "unrelated":
        new = random_value(rng, draw(LENGTHS), alphabet)
    else:
        new = old
    return old, new


def is_replacement(delta, new):
    return delta.endswith(new) and len(delta) - len(new) in (1, 2, 3, 5) and delta[0] >> 5 == 2


def check(old, new):
    delta = bytes(diff_fast(old, new))
    if old == new:
        assert delta == bytes(diff(old, new))
    else:
        assert bytes(patch(old, delta)) == new
        assert len(delta) < len(new) or is_replacement(delta, new)
    return delta


@settings(ROUND_TRIP, max_examples=100)
@given(fast_pairs())
def test_round_trip_of_large_pairs(pair):
    check(*pair)


@ROUND_TRIP
@given(st.binary(max_size=80), st.binary(max_size=80))
def test_round_trip_of_small_pairs(old, new):
    check(old, new)


@ROUND_TRIP
@given(st.binary(max_size=300), st.data())
def test_round_trip_of_near_copies_and_equal_values(old, data):
    cut = data.draw(st.integers(0, len(old)))
    new = old[:cut] + data.draw(st.binary(max_size=8)) + old[cut + data.draw(st.integers(0, 8)) :]
    check(old, new)
    check(new, new)


def corpus():
    """Pairs of every kind the matcher meets, from a seeded generator (the same bytes
    on every platform)."""
    rng = random.Random(31)
    text = random_value(rng, 60_000, 26)
    noise = rng.randbytes(60_000)
    return {
        "text edited": (text, mutate(rng, text, 40, 26)),
        "noise edited": (noise, mutate(rng, noise, 40, 256)),
        "noise shuffled": (noise, shuffled(rng, noise, 1000)),
        "runs": (bytes(50_000), bytes(20_000) + b"\x01" + bytes(40_000)),
        "unrelated": (noise[:20_000], rng.randbytes(20_000)),
        "text against noise": (text, noise),
    }


# SHA-256 of each corpus pair's delta, as written when the matcher last changed on
# purpose: the same inputs must give the same bytes on every run and platform.
CORPUS_HASHES = {
    "text edited": "0d96dc25a5dc328aef4c216396199f8f458efd35bbf98655808f91093284d43a",
    "noise edited": "a36fd05a0651b951d17a521e0e54bf147ae856e5b25719b1e3b56a6550899c32",
    "noise shuffled": "807d29732550fabafc97063d8fd411cc3f271f8fc437e42857fba64fc927b3cd",
    "runs": "0fd0b204dc1a8320b2b7b985ee30d0267bbe348870e3739d619999c6a6cc5962",
    "unrelated": "cf00ea5598facc0fe1e4ef5397c7652f7524e6b2c08d753c6d60278c44a34153",
    "text against noise": "4016e86177f3d501b0b2b1002db1560041e115b98a80f199423bc7b471a7750c",
}


def test_deltas_are_the_committed_bytes():
    for name, (old, new) in corpus().items():
        delta = check(old, new)
        assert hashlib.sha256(delta).hexdigest() == CORPUS_HASHES[name], name


def test_threads_at_once_give_the_same_bytes():
    pairs = list(corpus().values())
    expected = [bytes(diff_fast(old, new)) for old, new in pairs]
    results = [None] * 4

    def work(slot):
        results[slot] = [bytes(diff_fast(old, new)) for old, new in pairs]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 4


def periodic_pairs(period, size):
    """Data repeating every `period` bytes, shifted by one byte, edited in the middle,
    and shifted inside unrelated data."""
    unit = bytes((i * 37 + 11) % 251 + 1 for i in range(period))
    old = unit * (size // period)
    noise = random.Random(period).randbytes(size // 16)
    third = size // 3
    return {
        "shifted": (old, old[1:] + old[1:4]),
        "edited": (old, old[:third] + b"XYZ" + old[third + 5 : size // 2] + old[size // 2 + 1 :]),
        "inside other data": (noise + old + noise, noise + old[1:] + old[1:4] + noise),
    }


@pytest.mark.parametrize("period", range(1, 65))
def test_periodic_data_keeps_its_runs(period):
    # A key that recurs all through the old value must still lead to its long copies.
    for kind, (old, new) in periodic_pairs(period, 1 << 20).items():
        fast = bytes(diff_fast(old, new))
        assert bytes(patch(old, fast)) == new
        assert len(fast) <= max(2 * len(bytes(diff(old, new))), 1024), (kind, len(fast))


def test_a_long_periodic_value_shifted_by_one_byte():
    old = bytes(range(1, 10)) * (16777215 // 9)
    new = old[1:] + old[1:4]
    fast = bytes(diff_fast(old, new))
    assert bytes(patch(old, fast)) == new
    assert len(fast) <= 1024
