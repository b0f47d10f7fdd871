"""Exhausted memory in diff and patch raises MemoryError, and the interpreter goes on
working. The address space is capped in a child process just above what it already
uses, so the engine's large allocation (the replacement delta, the patched value)
cannot be had."""

import os

import pytest
from child_support import SANITIZED, run_python

# ASan reserves address space of its own (shadow memory, quarantine): a cap on the
# address space means nothing under it.
pytestmark = pytest.mark.skipif(
    SANITIZED or not os.path.exists("/proc/self/status"),
    reason="needs /proc and a build without AddressSanitizer",
)

CHILD = """
import resource, sys
from quillmere_core.delta import diff, patch

MIB = 2**20

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def capped(call):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + 64 * MIB, resource.RLIM_INFINITY))
    try:
        call()
    except MemoryError:
        print("MemoryError")
    else:
        print("no error")
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

if sys.argv[1] == "diff":
    # Nothing of the new value is in the old one: the delta is the replacement, as long as the value.
    new = bytes(range(256)) * (MIB)
    capped(lambda: diff(b"", new))
    del new
else:
    # A delta of a few kilobytes asking for 1 GiB: 1024 copies of the whole old value.
    old = bytes(range(256)) * (4 * 1024)
    capped(lambda: patch(old, bytes([0x00, 0x1A, 0x00, 0x10, 0x00, 0x00]) * 1024))

# Nothing was left behind half-done: the next calls work.
old, new = b"hello world" * 100, b"hello, world" * 100
print(bytes(patch(old, bytes(diff(old, new)))) == new)
"""


@pytest.mark.parametrize("function", ["diff", "patch"])
def test_exhausted_memory_raises_memory_error(function):
    assert run_python(CHILD, function) == ["MemoryError", "True"]


# A deep nest of one-item arrays under caps that fail its allocations at different
# points (the builder's stack growing among them): whatever fails, no list made for
# the input outlives the call.
LOADS_CHILD = """
import gc, resource
from quillmere_core import cbor

MIB = 2**20

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def lists():
    return sum(1 for item in gc.get_objects() if type(item) is list)

data = b"\\x81" * (1 << 20) + b"\\x00"
before = lists()
failures = 0
for extra in range(8, 136, 8):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + extra * MIB, resource.RLIM_INFINITY))
    try:
        cbor.loads(data)
    except MemoryError:
        failures += 1
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
gc.collect()
print(failures > 0, lists() - before)
"""


def test_loads_failing_for_memory_leaves_no_container():
    assert run_python(LOADS_CHILD) == ["True 0"]


# Containers nested 1,500 deep, each announcing as many items as the rest of the input
# could hold: alone ("naive"), or beyond what the enclosing ones still await
# ("bounded"): either is refused, holding a few MiB at most, where every level once
# presized its own container for the whole rest.
NESTED_COUNTS_CHILD = """
import resource, struct, sys
from quillmere_core import cbor

def nest(kind, total, bounded):
    out, pending = bytearray(), 0
    for _ in range(1500):
        rest = total - len(out) - 5
        spare = max(rest - pending, 0) if bounded else rest
        if kind == "map":
            out += b"\\xba" + struct.pack(">I", spare // 2) + b"\\x00"
            pending += 2 * (spare // 2) - 2
        else:
            out += b"\\x9a" + struct.pack(">I", spare)
            pending += spare - 1
    return bytes(out + b"\\x00" * (total - len(out)))

data = nest(sys.argv[1], 189_000 if sys.argv[1] == "map" else 540_000, sys.argv[2] == "bounded")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    cbor.loads(data)
except ValueError as error:
    print(str(error).split(":")[0])
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grown * 1024 <= 64 * 2**20)
"""


@pytest.mark.parametrize("kind", ["map", "list"])
@pytest.mark.parametrize("counts", ["naive", "bounded"])
def test_nested_counts_hold_little_memory(kind, counts):
    assert run_python(NESTED_COUNTS_CHILD, kind, counts, timeout=60) == ["truncated CBOR", "True"]
