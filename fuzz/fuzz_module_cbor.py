"""Coverage-guided fuzzing of cbor.loads and cbor._diagnose through the extension, as
Python callers reach them: the walk, the value builder (keys, presized containers,
text, bignums) and the error messages, with the extension built with coverage
instrumentation and the sanitizers (mk/fuzz.mk, `make fuzz-module`).

Both entries share one walk, so they must agree: _diagnose refuses an input exactly
when loads with lenient text refuses it, with the same message, except for keys that
loads refuses for their depth. Any other exception than ValueError is a fault.
"""

import sys

import atheris

with atheris.instrument_imports():
    from quillmere_core import cbor

KEY_DEPTH_WORDS = "a map key nested deeper than"


def refusal(call, data, **options):
    """The ValueError message of CALL(DATA), or None when it returns."""
    try:
        call(data, **options)
    except ValueError as error:
        return str(error)
    return None


def test_one_input(data):
    lenient = refusal(cbor.loads, data, str_errors="surrogateescape")
    if lenient is None or KEY_DEPTH_WORDS not in lenient:
        assert refusal(cbor._diagnose, data) == lenient
    # Strict text refuses all that lenient text does, and beyond it only text.
    strict = refusal(cbor.loads, data)
    if lenient is not None:
        assert strict is not None
    elif strict is not None:
        assert strict.startswith("invalid UTF-8"), strict
    # A depth limit refuses no less; a view into a larger buffer reads as bytes do.
    if strict is not None:
        assert refusal(cbor.loads, data, max_depth=2) is not None
    assert refusal(cbor.loads, memoryview(b"\x00" + data)[1:]) == strict


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
