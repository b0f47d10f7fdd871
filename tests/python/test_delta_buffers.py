"""The delta submodule's Python surface: buffer objects, argument forms, errors."""

import gc
import sys

import pytest
from child_support import run_python

from quillmere_core import delta
from quillmere_core.delta import PythonInBuf, PythonOutBuf, diff, patch

IN = "quillmere_core.delta.PythonInBuf"
OUT = "quillmere_core.delta.PythonOutBuf"


class Bytes(bytes):
    pass


def test_docstrings_follow_the_generated_layout():
    assert diff.__doc__ == (
        f"diff(old_value: {IN}, new_value: {IN}) -> {OUT}\n\n\n"
        "    Diff between 'old_value' and 'new_value'\n    \n"
    )
    assert patch.__doc__ == (
        f"patch(old_value: {IN}, diff: {IN}) -> {OUT}\n\n\n"
        "    Apply 'diff' to 'old_value'\n    \n"
    )
    assert PythonInBuf.__init__.__doc__ == f"__init__(self: {IN}, arg0: bytes) -> None\n"


def test_patch_and_diff_of_the_documented_examples():
    assert bytes(patch(b"hello world", bytes.fromhex("0005412c0605"))) == b"hello,world"
    assert bytes(diff(b"", b"")) == b"\x40"
    empty = patch(b"abc", b"")
    assert isinstance(empty, PythonOutBuf)
    assert bytes(empty) == b""
    assert memoryview(empty).tolist() == []


@pytest.mark.parametrize(
    "call",
    [
        lambda: diff(PythonInBuf(b"abc"), b"abd"),
        lambda: diff(b"abc", PythonInBuf(b"abd")),
        lambda: diff(Bytes(b"abc"), Bytes(b"abd")),
        lambda: diff(PythonInBuf(Bytes(b"abc")), new_value=b"abd"),
        lambda: diff(new_value=b"abd", old_value=b"abc"),
    ],
)
def test_diff_argument_forms(call):
    assert bytes(patch(b"abc", bytes(call()))) == b"abd"


@pytest.mark.parametrize(
    "call",
    [
        lambda: patch(b"a", b"\x41\x62"),
        lambda: patch(old_value=b"a", diff=b"\x41\x62"),
        lambda: patch(diff=PythonInBuf(b"\x41\x62"), old_value=PythonInBuf(b"a")),
        lambda: patch(Bytes(b"a"), Bytes(b"\x41\x62")),
    ],
)
def test_patch_argument_forms(call):
    assert bytes(call()) == b"b"


def test_subclass_of_python_in_buf_is_used_directly():
    class Mine(PythonInBuf):
        pass

    assert bytes(patch(Mine(b"hello world"), Mine(bytes.fromhex("0605")))) == b"world"


def _incompatible(name, signature, invoked):
    return (
        f"{name}(): incompatible function arguments. The following argument types are"
        f" supported:\n    1. {signature}\n\nInvoked with: {invoked}"
    )


DIFF_SIGNATURE = f"(old_value: {IN}, new_value: {IN}) -> {OUT}"
PATCH_SIGNATURE = f"(old_value: {IN}, diff: {IN}) -> {OUT}"


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: diff("abc", b"abd"), _incompatible("diff", DIFF_SIGNATURE, "'abc', b'abd'")),
        (
            lambda: diff(bytearray(b"a"), b"b"),
            _incompatible("diff", DIFF_SIGNATURE, "bytearray(b'a'), b'b'"),
        ),
        (lambda: diff(b"a"), _incompatible("diff", DIFF_SIGNATURE, "b'a'")),
        (lambda: diff(b"a", b"b", b"c"), _incompatible("diff", DIFF_SIGNATURE, "b'a', b'b', b'c'")),
        (
            lambda: diff(old=b"a", new_value=b"b"),
            _incompatible("diff", DIFF_SIGNATURE, "kwargs: old=b'a', new_value=b'b'"),
        ),
        (lambda: patch(b"a", 5), _incompatible("patch", PATCH_SIGNATURE, "b'a', 5")),
        (lambda: patch(b"a", 1.5), _incompatible("patch", PATCH_SIGNATURE, "b'a', 1.5")),
        (
            lambda: patch(b"a", diff=b"b", extra=1),
            _incompatible("patch", PATCH_SIGNATURE, "b'a'; kwargs: diff=b'b', extra=1"),
        ),
    ],
)
def test_unsupported_arguments_give_the_standard_type_error(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "argument", [memoryview(b"a"), "a", bytearray(b"a"), 0, [], object()], ids=repr
)
def test_only_bytes_and_python_in_buf_are_accepted(argument):
    out = patch(b"", b"\x41a")  # a PythonOutBuf is not an input either
    for bad in (argument, out):
        for call in (lambda: diff(bad, b""), lambda: patch(b"", diff=bad)):
            with pytest.raises(TypeError, match=r"incompatible function arguments"):
                call()


@pytest.mark.parametrize(
    "call",
    [
        lambda: diff(None, b""),
        lambda: diff(b"", None),
        lambda: patch(None, b""),
        lambda: patch(old_value=b"", diff=None),
    ],
)
def test_none_argument_is_a_runtime_error_without_message(call):
    with pytest.raises(RuntimeError) as caught:
        call()
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == ""


def test_python_in_buf_constructor_accepts_bytes_only_by_position():
    constructor = f"{IN}(arg0: bytes)"
    for args, kwargs, invoked in (
        (("abc",), {}, "'abc'"),
        ((bytearray(b"abc"),), {}, "bytearray(b'abc')"),
        ((), {"arg0": b"abc"}, "kwargs: arg0=b'abc'"),
        ((), {}, ""),
    ):
        with pytest.raises(TypeError) as caught:
            PythonInBuf(*args, **kwargs)
        assert str(caught.value) == (
            "__init__(): incompatible constructor arguments. The following argument types"
            f" are supported:\n    1. {constructor}\n\nInvoked with: {invoked}"
        )
    assert bytes(patch(b"", PythonInBuf(Bytes(b"\x41\x7a")))) == b"z"


def test_python_out_buf_cannot_be_created():
    with pytest.raises(TypeError) as caught:
        PythonOutBuf()
    assert str(caught.value) == f"{OUT}: No constructor defined!"


def test_classes_carry_nothing_beyond_their_surface():
    for instance in (PythonInBuf(b"x"), patch(b"", b"\x41x")):
        assert not hasattr(instance, "__dict__")
        with pytest.raises(AttributeError):
            instance.extra = 1
    assert delta.PythonInBuf is PythonInBuf


def test_python_in_buf_keeps_its_bytes_alive():
    source = bytes(range(256)) * 3
    before = sys.getrefcount(source)
    held = PythonInBuf(source)
    assert sys.getrefcount(source) == before + 1
    del held
    gc.collect()
    assert sys.getrefcount(source) == before
    # The only reference left is the buffer's: the view must still be valid.
    held = PythonInBuf(bytes(range(200)))
    gc.collect()
    assert bytes(patch(held, bytes.fromhex("18c404"))) == bytes(range(196, 200))


def test_memoryview_describes_signed_writable_bytes():
    result = diff(b"abc", b"\x80\xff\x7f\x01")
    view = memoryview(result)
    raw = bytes(result)
    assert (view.format, view.itemsize, view.ndim) == ("b", 1, 1)
    assert view.shape == (len(raw),)
    assert view.strides == (1,)
    assert view.readonly is False
    assert view.nbytes == len(raw)
    assert view.tolist() == [b - 256 if b >= 128 else b for b in raw]
    assert any(value < 0 for value in view.tolist())


def test_writes_through_a_memoryview_change_the_held_bytes():
    result = patch(b"hello world", bytes.fromhex("000b"))
    view = memoryview(result)
    view[0] = ord("j")
    view[-5:] = memoryview(bytearray(b"WORLD")).cast("b")
    assert bytes(result) == b"jello WORLD"
    assert bytes(memoryview(result)) == b"jello WORLD"


def test_export_keeps_the_result_alive():
    view = memoryview(patch(b"hello world", bytes.fromhex("0605")))
    gc.collect()
    assert view.tobytes() == b"world"
    view.release()


def test_delta_submodule_holds_exactly_its_entries():
    names = [name for name in vars(delta) if not name.startswith("__")]
    # The additions (the fast differ, then the tool's private walk) come after every
    # documented entry.
    assert names == ["PythonOutBuf", "PythonInBuf", "diff", "patch", "diff_fast", "_walk"]
    assert list(vars(delta)).index("diff_fast") > list(vars(delta)).index("__version__")
    assert delta.__version__ == "dev"


# Each case runs in a child: before the check, some of them crashed the interpreter.
UNBUILT_CHILD = """
import sys
from quillmere_core.delta import PythonInBuf, PythonOutBuf, diff, patch

class InSub(PythonInBuf):
    pass

class OutSub(PythonOutBuf):
    pass

def unbuilt(cls):
    return cls.__new__(cls)

case = sys.argv[1]
if case == "subclass init":
    class Lazy(PythonInBuf):
        def __init__(self, data):
            pass
    call = lambda: Lazy(b"abc")
else:
    call = {
        "diff old": lambda: diff(unbuilt(PythonInBuf), b"x"),
        "diff new": lambda: diff(b"x", new_value=unbuilt(PythonInBuf)),
        "patch old": lambda: patch(unbuilt(PythonInBuf), b"\\x00\\x10"),
        "patch diff": lambda: patch(b"hello", unbuilt(PythonInBuf)),
        "patch subclass": lambda: patch(unbuilt(InSub), b"\\x00\\x10"),
        "memoryview": lambda: memoryview(unbuilt(PythonOutBuf)),
        "bytes": lambda: bytes(unbuilt(PythonOutBuf)),
        "bytes of subclass": lambda: bytes(unbuilt(OutSub)),
        "__buffer__": lambda: unbuilt(OutSub).__buffer__(0),
    }[case]
try:
    call()
except Exception as error:
    cause = error.__cause__
    print(type(error).__name__, type(cause).__name__ if cause else "-", str(cause or error))
else:
    print("no error")
print(bytes(patch(b"hello world", bytes(diff(b"hello world", b"hello, world")))).decode())
"""

NEVER_BUILT = "object was never initialised: it was made by __new__ alone"


@pytest.mark.parametrize(
    ("case", "error", "cause", "message"),
    [
        ("diff old", "TypeError", "-", f"quillmere_core.delta.PythonInBuf {NEVER_BUILT}"),
        ("diff new", "TypeError", "-", f"quillmere_core.delta.PythonInBuf {NEVER_BUILT}"),
        ("patch old", "TypeError", "-", f"quillmere_core.delta.PythonInBuf {NEVER_BUILT}"),
        ("patch diff", "TypeError", "-", f"quillmere_core.delta.PythonInBuf {NEVER_BUILT}"),
        ("patch subclass", "TypeError", "-", f"InSub {NEVER_BUILT}"),
        # The binding library reports every failed buffer export as BufferError.
        ("memoryview", "BufferError", "TypeError", f"quillmere_core.delta.PythonOutBuf {NEVER_BUILT}"),
        ("bytes", "BufferError", "TypeError", f"quillmere_core.delta.PythonOutBuf {NEVER_BUILT}"),
        ("bytes of subclass", "BufferError", "TypeError", f"OutSub {NEVER_BUILT}"),
        ("__buffer__", "BufferError", "TypeError", f"OutSub {NEVER_BUILT}"),
        (
            "subclass init",
            "TypeError",
            "-",
            "quillmere_core.delta.PythonInBuf.__init__() must be called when overriding __init__",
        ),
    ],
)
def test_objects_whose_native_part_was_never_built_are_refused(case, error, cause, message):
    assert run_python(UNBUILT_CHILD, case, timeout=60) == [
        f"{error} {cause} {message}",
        "hello, world",
    ]
