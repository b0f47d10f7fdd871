"""Values that could crash an encoder: deep and self-containing nesting, containers changed
while they are written, exhausted memory. Each runs in a child process, so a crash fails
the test instead of ending pytest."""

import os
import textwrap

import pytest
from child_support import SANITIZED, run_python

PRELUDE = """
import cbor2, sys
from quillmere_core.cbor import dumps

def report(call):
    try:
        result = call()
    except BaseException as error:
        print(type(error).__name__, error, sep=": ")
    else:
        print("OK", result.hex() if len(result) < 64 else len(result), sep=": ")
"""


def run_child(body, timeout=120):
    return run_python(PRELUDE + textwrap.dedent(body), timeout=timeout)


NESTINGS = {
    "list": "v = []\nfor _ in range(100000): v = [v]",
    "tuple": "v = ()\nfor _ in range(100000): v = (v,)",
    "dict": "v = {}\nfor _ in range(100000): v = {'k': v}",
    # Hashing the key recurses without a guard, so this one stays shallower.
    "dict key": "v = ()\nfor _ in range(3000): v = (v,)\nv = {v: 0}",
    "self list": "v = []\nv.append(v)",
    "self dict": "v = {}\nv['self'] = v",
    "self through tuple": "v = [1]\nv.append((v,))",
}
RECURSION = "RecursionError: maximum recursion depth exceeded while encoding a CBOR item"


@pytest.mark.parametrize("build", NESTINGS.values(), ids=NESTINGS.keys())
def test_deep_and_self_containing_values_raise_cleanly(build):
    lines = run_child(
        build
        + """
for indefinite in (True, False):
    report(lambda: dumps(v, indefinite))
    report(lambda: dumps(v, indefinite, 10**9))
    report(lambda: dumps(v, indefinite, 7))
    report(lambda: dumps(v, indefinite, 1000))
# The interpreter is still usable after the unwinding.
report(lambda: dumps([[1]]))
"""
    )
    for mode in (0, 4):
        assert lines[mode : mode + 4] == [
            RECURSION,
            RECURSION,
            "RuntimeError: Exceeded recursion limit:7",
            "RuntimeError: Exceeded recursion limit:1000",
        ]
    assert lines[8] == "OK: 9f9f01ffff"


def test_nesting_within_the_guard_is_written():
    lines = run_child(
        """
v = 0
for _ in range(900): v = [v]
expected = bytes([0x9F]) * 900 + bytes(1) + bytes([0xFF]) * 900
print(dumps(v) == expected, dumps(v, False) == bytes([0x81]) * 900 + bytes(1))
print(dumps(v, True, 900) == expected)
report(lambda: dumps(v, True, 899))
"""
    )
    assert lines == ["True True", "True", "RuntimeError: Exceeded recursion limit:899"]


MUTATIONS = """
class Index:
    def __init__(self, action):
        self.action = action
    def __index__(self):
        self.action()
        return 1
    __hash__ = object.__hash__

class Truth:
    def __init__(self, action):
        self.action = action
    def __bool__(self):
        self.action()
        return True
"""

LIST_CHANGED = "RuntimeError: list changed size during encoding"
DICT_CHANGED = "RuntimeError: dict changed size during encoding"
MUTATION_CASES = [
    ("items = [Index(lambda: items.clear()), 2, 3]", LIST_CHANGED),
    ("items = [0, Index(lambda: items.clear())]", LIST_CHANGED),
    ("items = [Index(lambda: items.append(9)), 2]", LIST_CHANGED),
    ("items = [Index(lambda: items.extend(range(10**5))), 2]", LIST_CHANGED),
    ("items = [Index(lambda: items.pop()), 2]", LIST_CHANGED),
    ("items = [[Index(lambda: items.clear())], 2]", LIST_CHANGED),
    ("items = {'a': Truth(lambda: items.clear()), 'b': 2}", DICT_CHANGED),
    ("items = {'a': Truth(lambda: items.pop('b')), 'b': 2}", DICT_CHANGED),
    ("items = {'a': 1, 'b': Truth(lambda: items.pop('a'))}", DICT_CHANGED),
    ("items = {'a': Truth(lambda: items.update(c=3)), 'b': 2}", DICT_CHANGED),
    ("items = {'a': Truth(lambda: (items.pop('a'), items.update(z=0))), 'b': 2}", DICT_CHANGED),
    ("items = {Index(lambda: items.clear()): 'v', 'b': 2}", DICT_CHANGED),
    ("items = {'a': Truth(lambda: items.update({i: i for i in range(10**4)}))}", DICT_CHANGED),
    # Same size throughout: the new items are simply written.
    ("items = [Index(lambda: items.__setitem__(1, 'new')), 'old']", "OK: 9f01636e6577ff"),
    ("items = {'a': Truth(lambda: items.__setitem__('b', 5)), 'b': 2}", "OK: bf6161f5616205ff"),
]


@pytest.mark.parametrize(("build", "expected"), MUTATION_CASES, ids=[c[0] for c in MUTATION_CASES])
def test_containers_changed_while_written(build, expected):
    lines = run_child(
        MUTATIONS
        + build
        + """
report(lambda: dumps(items))
"""
    )
    assert lines == [expected]


def test_same_size_change_keeps_a_valid_encoding_in_definite_mode():
    lines = run_child(
        MUTATIONS
        + """
items = [Index(lambda: items.__setitem__(1, [1, 2, 3])), 'old', 4]
data = dumps(items, False)
print(cbor2.loads(data))
"""
    )
    assert lines == ["[1, [1, 2, 3], 4]"]


# Exhausted memory: the address space is capped so that either the result bytes
# object cannot be made at all ("result"), or it is made for a first large string
# and cannot grow for a second ("growth").
MEMORY = """
import resource
SIZE = 200 * 2**20
big = b"x" * SIZE
def used():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
limit = used() + SIZE // 2 if sys.argv[-1] == "result" else used() + SIZE + SIZE // 2
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
if sys.argv[-1] == "result":
    report(lambda: dumps(big))
    report(lambda: dumps([big]))
else:
    report(lambda: dumps([big, big]))
    report(lambda: dumps({"a": big, "b": big}))
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
report(lambda: dumps([1]))
"""


# ASan reserves address space of its own, so an address-space cap means nothing under it.
@pytest.mark.skipif(
    SANITIZED, reason="needs a build without AddressSanitizer"
)
@pytest.mark.parametrize(
    ("where", "message"),
    [("growth", "MemoryError: "), ("result", "MemoryError: Could not allocate bytes object!")],
)
def test_exhausted_memory_raises_memory_error(where, message):
    if not os.path.exists("/proc/self/status"):
        pytest.skip("needs /proc to size the address-space cap")
    assert run_python(PRELUDE + MEMORY, where) == [message, message, "OK: 9f01ff"]
