"""Nesting never exhausts the native stack: in the main thread and in a thread with a
1 MiB stack (the Windows default), every nesting depth up to the interpreter's recursion
guard is written and every depth past it raises RecursionError, for the exact container
types and for subclasses (which take the slower, converting road). Each case runs in a
child process, so a stack overflow fails the test instead of ending pytest."""

import json
import textwrap

import pytest
from child_support import SANITIZED, run_python

# Sanitizer builds put red zones around every frame, so their frames are several times
# larger; the release build is the one held to 1 MiB.
THREAD_STACK = (4 if SANITIZED else 1) << 20

CHILD = """
import json, sys, threading
from quillmere_core.cbor import dumps

class L(list): pass
class T(tuple): pass
class D(dict): pass

WRAP = {
    "list": lambda v: [v],
    "tuple": lambda v: (v,),
    "dict": lambda v: {"k": v},
    "list subclass": lambda v: L([v]),
    "tuple subclass": lambda v: T((v,)),
    "dict subclass": lambda v: D(k=v),
    "mixed": lambda v: [{"k": T((v,))}],
}

def nest(kind, depth):
    v = 0
    for _ in range(depth):
        v = WRAP[kind](v)
    return v

def walk_depths(kind, start):
    # Depth by depth from `start` (below the guard) until the guard trips: the deepest
    # values need the most stack. Each written one must be complete, and the guard must
    # trip at the same depth in both modes and with a distant limit.
    depth, written = start, 0
    while depth < 5000:
        v = nest(kind, depth)
        try:
            results = [dumps(v, True), dumps(v, False), dumps(v, True, 10**9)]
        except RecursionError:
            break
        assert results[0].endswith(b"\\x00" + b"\\xff" * (depth if kind != "mixed" else 3 * depth))
        assert results[0] == results[2]
        written = depth
        depth += 1
    for indefinite, limit in ((True, 0), (False, 0), (True, 10**9)):
        try:
            dumps(nest(kind, depth), indefinite, limit)
        except RecursionError:
            pass
        else:
            raise AssertionError(f"{kind}: depth {depth} written in one mode only")
    return written

def deep_and_self_containing():
    a = []
    a.append(a)
    d = D()
    d["self"] = [d]
    out = []
    for v in (a, d, nest("list", 100000), nest("dict subclass", 100000)):
        for indefinite in (True, False):
            try:
                dumps(v, indefinite)
            except RecursionError:
                out.append("RecursionError")
    return out

def run():
    results = {kind: walk_depths(kind, 1400 if kind != "mixed" else 460) for kind in WRAP}
    results["deep"] = deep_and_self_containing()
    results["after"] = dumps([[1]]).hex()
    return results

if sys.argv[1] == "thread":
    threading.stack_size(int(sys.argv[2]))
    box = []

    def work():
        try:
            box.append(run())
        except BaseException as error:
            box.append(f"{type(error).__name__}: {error}")

    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    print(json.dumps(box[0]))
else:
    print(json.dumps(run()))
"""


def run_child(*args):
    return json.loads("\n".join(run_python(textwrap.dedent(CHILD), *args, timeout=600)))


@pytest.mark.parametrize("where", ["main", "thread"])
def test_every_depth_is_written_or_refused_without_crashing(where):
    results = run_child(where, str(THREAD_STACK)) if where == "thread" else run_child(where)
    assert isinstance(results, dict), results
    # The guard counts one level per container; the start of the thread or the
    # interpreter's own calls take a few levels of the 1500 it allows.
    for kind in ("list", "tuple", "dict", "list subclass", "tuple subclass", "dict subclass"):
        assert 1450 <= results[kind] < 1500, (kind, results[kind])
    assert 1450 <= 3 * results["mixed"] < 1500
    assert results["deep"] == ["RecursionError"] * 8
    assert results["after"] == "9f9f01ffff"
