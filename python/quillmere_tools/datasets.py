"""The benchmark's inputs: deterministic, so every run and machine compares the same bytes."""

import glob
import os
import random
import sys
import sysconfig

from quillmere_tools import textgen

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
        large = rng.randbytes(16 * MIB)
        pairs.append(Pair("sub1000", "16 MiB random, 1000 substitutions", large, _substituted(large, 1000, rng)))
    pairs.append(Pair("unrelated", "64 KiB random vs unrelated 64 KiB", rng.randbytes(64 * KIB), rng.randbytes(64 * KIB)))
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


def _numbers(seed, draw):
    rng = random.Random(seed)
    return [draw(rng) for _ in range(100_000)]


def _nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


# The payloads of the CBOR benchmark: name -> (label, maker).
CBOR_PAYLOADS = {
    "document": ("JSON-like document (~1 MB as JSON)", lambda: textgen.inventory(seed=3, count=3600)),
    "ints": ("100,000 small ints", lambda: _numbers(98, lambda rng: rng.randrange(-1000, 100000))),
    "floats": ("100,000 floats", lambda: _numbers(99, lambda rng: rng.uniform(-1e6, 1e6))),
    "bytes": ("10 MB bytes value", lambda: random.Random(100).randbytes(10_000_000)),
    "nested": ("lists nested 500 deep", lambda: _nested(500)),
}


def cbor_payload(name):
    return CBOR_PAYLOADS[name][1]()
