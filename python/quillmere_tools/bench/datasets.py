"""The benchmark's inputs: deterministic, so every run and machine compares the same bytes."""

import glob
import os
import random
import sys
import sysconfig

from quillmere_tools.bench import textgen
from quillmere_tools.delta_heads import cbor_head

KIB = 1024
MIB = 1024 * KIB


class Pair:
    """An old and a new value for diff and patch, with a short name for tables and plots."""

    def __init__(self, name, label, old, new):
        self.name = name
        self.label = label
        self.old = old
        self.new = new


def _substituted(data, count, rng):
    changed = bytearray(data)
    for position in rng.sample(range(len(data)), count):
        changed[position] ^= rng.randrange(1, 256)
    return bytes(changed)


def _blocks_moved(data, inserted, deleted, block, rng):
    """DATA with INSERTED new blocks and DELETED removed blocks, none overlapping."""
    slots = sorted(rng.sample(range(len(data) // block), inserted + deleted))
    rng.shuffle(slots)
    deletions = set(slots[:deleted])
    pieces = []
    for slot in range(len(data) // block + 1):
        chunk = data[slot * block : (slot + 1) * block]
        if slot in deletions:
            continue
        if slot in slots[deleted:]:
            pieces.append(rng.randbytes(block))
        pieces.append(chunk)
    return b"".join(pieces)


def _stdlib_pair(module="inspect.py"):
    """A real file in two releases: the module from a Python 3.11 install and from this 3.12."""
    newer = os.path.join(sysconfig.get_paths()["stdlib"], module)
    roots = [os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv")), "/usr/local", "/usr"]
    for root in roots:
        # The newest 3.11 release under a version manager's root, else a system install.
        found = sorted(glob.glob(os.path.join(root, "versions", "3.11.*", "lib", "python3.11", module)))
        found = found[-1:] or glob.glob(os.path.join(root, "lib", "python3.11", module))
        if found and os.path.exists(newer):
            with open(found[0], "rb") as old, open(newer, "rb") as new:
                return old.read(), new.read()
    return None


def _reshuffled(data, rng, piece=4 * KIB, replaced=3):
    """DATA in pieces, a run of 1/REPLACED of each piece replaced by fresh bytes and
    every eighth piece swapped with one from the end: a pair far apart, where the
    search runs out of iterations (the effort benchmark's pair)."""
    pieces = []
    for at in range(0, len(data), piece):
        chunk = bytearray(data[at : at + piece])
        start = rng.randrange(len(chunk))
        end = min(len(chunk), start + len(chunk) // replaced)
        chunk[start:end] = rng.randbytes(end - start)
        pieces.append(bytes(chunk))
    for index in range(0, len(pieces) - 8, 8):
        pieces[index], pieces[-1 - index] = pieces[-1 - index], pieces[index]
    return b"".join(pieces)


def delta_pairs(quick):
    rng = random.Random(2024)
    pairs = []
    base = rng.randbytes(MIB)
    pairs.append(Pair("sub100", "1 MiB random, 100 one-byte substitutions", base, _substituted(base, 100, rng)))
    pairs.append(
        Pair("blocks", "1 MiB random, 10 inserted + 10 deleted 100-byte blocks", base,
             _blocks_moved(base, 10, 10, 100, rng))
    )
    if not quick:
        # A generator of its own, so that a quick run's pairs have the same bytes as
        # the full run's pairs of the same name.
        large_rng = random.Random(2025)
        large = large_rng.randbytes(16 * MIB)
        pairs.append(
            Pair("sub1000", "16 MiB random, 1000 substitutions", large, _substituted(large, 1000, large_rng))
        )
    pairs.append(Pair("unrelated", "64 KiB random vs unrelated 64 KiB", rng.randbytes(64 * KIB), rng.randbytes(64 * KIB)))
    pairs.append(
        Pair("reshuffled", "1 MiB random in 4 KiB pieces: a third of each replaced, every eighth moved",
             base, _reshuffled(base, rng))
    )
    text = textgen.document(seed=11, size=MIB).encode("ascii")[:MIB]
    pairs.append(
        Pair("words1pct", "1 MiB text, 1 % of words changed", text,
             textgen.change_words(text.decode("ascii"), seed=12, fraction=0.01).encode("ascii"))
    )
    real = _stdlib_pair()
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    if real is not None:
        pairs.append(Pair("real", f"inspect.py of Python 3.11 vs {version} (real file)", *real))
    else:
        first = textgen.document(seed=4, size=160_000)
        pairs.append(
            Pair("real", "handbook v1 vs v2 (generated revision; no Python 3.11 found)",
                 first.encode("ascii"), textgen.revise(first, seed=5).encode("ascii"))
        )
    return pairs


def _numbers(seed, draw, count=100_000):
    rng = random.Random(seed)
    return [draw(rng) for _ in range(count)]


def _small_int(rng):
    return rng.randrange(-1000, 100000)


def _nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def _mixed_float(rng):
    # Every width: halves (small multiples of 1/8), singles (float32 values), doubles.
    kind = rng.randrange(3)
    if kind == 0:
        return rng.randrange(-8000, 8000) / 8
    if kind == 1:
        return float(rng.randrange(-(1 << 24), 1 << 24)) * 2.0**-10
    return rng.uniform(-1e6, 1e6)


def _short_string(rng):
    return f"s{rng.randrange(10**6)}"


def _record(rng, i):
    return {"id": i, "name": f"user{rng.randrange(10**6)}", "score": rng.random(),
            "active": rng.random() < 0.5, "tags": ["a", "bb", "ccc"][: rng.randrange(4)]}


def _records(count, seed=5):
    rng = random.Random(seed)
    return [_record(rng, i) for i in range(count)]


def _small_items(size):
    """Floats, short strings and records in turn, about SIZE bytes as CBOR."""
    rng = random.Random(7)
    items = []
    # A round of the three takes about 9 + 8 + 60 bytes.
    for i in range(size // 77):
        items += [rng.uniform(-1e6, 1e6), _short_string(rng), _record(rng, i)]
    return items


# The payloads of the CBOR benchmark: name -> (label, maker).
CBOR_PAYLOADS = {
    "document": ("JSON-like document (~1 MB as JSON)", lambda: textgen.inventory(seed=3, count=3600)),
    # Three lengths of the same list: time per item should stay flat.
    "ints10k": ("10,000 small ints", lambda: _numbers(98, _small_int, 10_000)),
    "ints": ("100,000 small ints", lambda: _numbers(98, _small_int)),
    "ints1m": ("1,000,000 small ints", lambda: _numbers(98, _small_int, 1_000_000)),
    "floats": ("100,000 floats", lambda: _numbers(99, lambda rng: rng.uniform(-1e6, 1e6))),
    "floats_mixed": ("100,000 floats of the three widths", lambda: _numbers(97, _mixed_float)),
    "strings": ("100,000 short strings", lambda: _numbers(5, _short_string)),
    "records": ("10,000 records", lambda: _records(10_000)),
    "bytes": ("10 MB bytes value", lambda: random.Random(100).randbytes(10_000_000)),
    "nested": ("lists nested 500 deep", lambda: _nested(500)),
}


# What loads reads back: the payloads above that a decoder spends its time on, and
# (unless quick) two of 100 MB for its peak memory.
LOADS_PAYLOADS = ["floats", "ints", "strings", "records", "document"]
LOADS_LARGE_PAYLOADS = {
    "bytes100m": ("one 100 MB byte string", lambda: random.Random(101).randbytes(100_000_000)),
    "items100m": ("100 MB of floats, short strings and records", lambda: _small_items(100_000_000)),
}


def cbor_payload(name):
    if name in LOADS_LARGE_PAYLOADS:
        return LOADS_LARGE_PAYLOADS[name][1]()
    return CBOR_PAYLOADS[name][1]()


def loads_payloads(quick):
    """name -> label of what loads reads."""
    names = {name: CBOR_PAYLOADS[name][0] for name in LOADS_PAYLOADS}
    if not quick:
        names.update({name: label for name, (label, _) in LOADS_LARGE_PAYLOADS.items()})
    return names


class PatchCase(Pair):
    """A pair with a delta written by hand, for timing patch alone."""

    def __init__(self, name, label, old, new, delta):
        super().__init__(name, label, old, new)
        self.delta = delta


def _copies_case(name, label, old, pieces):
    delta = b"".join(cbor_head(0, offset) + cbor_head(0, length) for offset, length in pieces)
    new = b"".join(old[offset : offset + length] for offset, length in pieces)
    return PatchCase(name, label, old, new, delta)


def patch_cases(quick):
    """Patch of one large value: a few large copies (should run at memory-copy speed),
    many small copies, and the replacement form (one literal of the whole value)."""
    size = (8 if quick else 64) * MIB
    old = random.Random(7).randbytes(size)
    quarter = size // 4
    block = 4 * KIB
    mib = size // MIB
    return [
        _copies_case(f"copies4-{mib}m", f"{mib} MiB from 4 copies of a quarter, out of order", old,
                     [(2 * quarter, quarter), (0, quarter), (3 * quarter, quarter), (quarter, quarter)]),
        _copies_case(f"copies4k-{mib}m", f"{mib} MiB from {size // block} copies of 4 KiB, reversed", old,
                     [(offset, block) for offset in range(size - block, -1, -block)]),
        PatchCase(f"literal-{mib}m", f"{mib} MiB as one literal (the replacement form)", old, old,
                  cbor_head(2, size) + old),
    ]


def engine_pairs():
    """Pairs for the C++ programs alone, too large for every peer: 64 MiB values equal,
    and differing in one byte, where the engine should run at the speed of memcmp."""
    value = random.Random(64).randbytes(64 * MIB)
    changed = bytearray(value)
    changed[len(changed) // 2] ^= 0x5A
    return [
        Pair("equal64m", "64 MiB random, equal", value, value),
        Pair("onebyte64m", "64 MiB random, one byte changed in the middle", value, bytes(changed)),
    ]


def write(directory, quick):
    """Every delta pair as DIRECTORY/NAME.old and NAME.new, for the C++ programs in bench/;
    the engine-only pairs too, unless QUICK. Returns the names written."""
    os.makedirs(directory, exist_ok=True)
    pairs = delta_pairs(quick) + ([] if quick else engine_pairs())
    for pair in pairs:
        for suffix, data in ((".old", pair.old), (".new", pair.new)):
            with open(os.path.join(directory, pair.name + suffix), "wb") as out:
                out.write(data)
    return [pair.name for pair in pairs]
