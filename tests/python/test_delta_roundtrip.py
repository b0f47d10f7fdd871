"""Round trips through diff and patch, and patch under hostile deltas."""

import random
import subprocess
import sys
import textwrap

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quillmere_core.delta import PythonInBuf, diff, patch

ROUND_TRIP = settings(
    max_examples=150,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)


def random_value(rng, length, alphabet):
    # An alphabet of k symbols: small ones make long common runs, 256 makes noise.
    table = bytes(i % alphabet for i in range(256))
    return rng.randbytes(length).translate(table)


def mutate(rng, value, edits, alphabet):
    out = bytearray(value)
    for _ in range(edits):
        position = rng.randint(0, len(out))
        run = random_value(rng, rng.randint(1, 64), alphabet)
        kind = rng.randrange(3)
        if kind == 0:
            out[position:position] = run
        elif kind == 1:
            del out[position : position + len(run)]
        else:
            out[position : position + len(run)] = run
    return bytes(out)


# Half of the draws are long, so tens of kilobytes are common rather than rare.
LENGTHS = st.integers(0, 40_000) | st.integers(10_000, 40_000)


@st.composite
def value_pairs(draw):
    alphabet = draw(st.sampled_from([1, 2, 4, 26, 256]))
    rng = random.Random(draw(st.integers(0, 2**32 - 1)))
    old = random_value(rng, draw(LENGTHS), alphabet)
    if draw(st.booleans()):
        new = mutate(rng, old, draw(st.integers(0, 40)), alphabet)
    else:
        new = random_value(rng, draw(LENGTHS), alphabet)
    return old, new


@settings(ROUND_TRIP, max_examples=80)
@given(value_pairs())
def test_round_trip_of_large_pairs(pair):
    old, new = pair
    delta = bytes(diff(old, new))
    assert bytes(patch(old, delta)) == new
    assert bytes(patch(PythonInBuf(old), PythonInBuf(delta))) == new


@ROUND_TRIP
@given(st.binary(max_size=80), st.binary(max_size=80))
def test_round_trip_of_small_pairs(old, new):
    assert bytes(patch(old, bytes(diff(old, new)))) == new


@ROUND_TRIP
@given(st.binary(max_size=200), st.data())
def test_round_trip_of_near_copies(old, data):
    cut = data.draw(st.integers(0, len(old)))
    new = old[:cut] + data.draw(st.binary(max_size=8)) + old[cut + data.draw(st.integers(0, 8)) :]
    assert bytes(patch(old, bytes(diff(old, new)))) == new


# Run apart from pytest: a crash there fails this test instead of the whole session.
HOSTILE = textwrap.dedent(
    """
    import random, sys
    from quillmere_core.delta import diff, patch

    rng = random.Random(int(sys.argv[1]))
    olds = [b"", b"a", b"hello world", bytes(range(256)) * 4]
    seeds = [bytes(diff(o, n)) for o in olds for n in (b"", b"hello, world!", o[::-1], o + o)]
    seeds += [bytes.fromhex(h) for h in ("0005412c0605", "5f41614162ff", "820005f56141", "f6")]
    results = errors = 0
    for round in range(6000):
        if round % 3 == 0:
            delta = rng.randbytes(rng.randrange(40))
        else:
            delta = bytearray(rng.choice(seeds))
            for _ in range(rng.randint(1, 4)):
                if delta and rng.random() < 0.7:
                    delta[rng.randrange(len(delta))] = rng.randrange(256)
                else:
                    delta.insert(rng.randint(0, len(delta)), rng.randrange(256))
            delta = bytes(delta[: rng.randint(0, len(delta))])
        old = rng.choice(olds)
        try:
            out = bytes(patch(old, delta))
        except ValueError as error:
            assert " at byte " in str(error) or "too long" in str(error), str(error)
            errors += 1
        else:
            assert len(out) <= 2147483647
            results += 1
    print(results, errors)
    """
)


def test_hostile_deltas_give_results_or_value_errors():
    for seed in (1, 2):
        run = subprocess.run(
            [sys.executable, "-c", HOSTILE, str(seed)],
            capture_output=True,
            text=True,
            timeout=300,
        )
        assert run.returncode == 0, run.stderr[-2000:]
        results, errors = map(int, run.stdout.split())
        # Both outcomes must really occur, or the deltas tested nothing.
        assert results > 500 and errors > 500
