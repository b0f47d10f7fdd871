"""A diff that one thread finishes under an address-space limit finishes on every CPU
under the same limit: workers start only as far as they fit beside the caller's own
work (their stacks, what the C heap reserves per thread, their share of the memory
budget), so they never starve it. Children run with the address space capped a little
above the peak that one thread reached, at several margins."""

import os

import pytest
from child_support import SANITIZED, run_python

pytestmark = pytest.mark.skipif(
    SANITIZED
    or not os.path.exists("/proc/self/status")
    or not hasattr(os, "sched_setaffinity")
    or len(os.sched_getaffinity(0)) < 2,
    reason="needs /proc, CPU affinity, two usable CPUs and a build without AddressSanitizer",
)

# Unrelated values: dissimilar regions make parts that go to the workers.
CHILD = """
import hashlib, os, random, resource, sys
from quillmere_core import delta

MIB = 2**20
one_cpu, limit = sys.argv[1] == "1", int(sys.argv[2])
if one_cpu:
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
rng = random.Random(39)
old, new = rng.randbytes(8 * MIB), rng.randbytes(8 * MIB)
try:
    made = bytes(delta.diff(old, new))
except MemoryError:
    print("MemoryError")
    sys.exit(0)
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmPeak:"))
print(hashlib.sha256(made).hexdigest(), peak)
"""


def test_every_cpu_finishes_where_one_does():
    alone, peak = run_python(CHILD, "1", "0", timeout=300)[0].split()
    tightest = int(peak) + 4 * 2**20
    assert run_python(CHILD, "1", str(tightest), timeout=300)[0].split()[0] == alone
    # At 136 MiB one worker fits beside the caller (its arena, stack and share).
    for margin_mib in (4, 16, 40, 72, 136):
        limit = int(peak) + margin_mib * 2**20
        assert run_python(CHILD, "0", str(limit), timeout=300)[0].split()[0] == alone, margin_mib
