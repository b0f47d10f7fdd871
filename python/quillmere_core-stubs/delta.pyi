from typing import TypeAlias

__version__: str

class PythonOutBuf:
    """A result of diff or patch; read it with bytes() or memoryview() (item format "b")."""

    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __release_buffer__(self, buffer: memoryview, /) -> None: ...

class PythonInBuf:
    """A read-only view of a bytes object, usable as an argument of diff and patch."""

    def __init__(self, arg0: bytes, /) -> None: ...

_Input: TypeAlias = PythonInBuf | bytes

def diff(old_value: _Input, new_value: _Input) -> PythonOutBuf: ...
def patch(old_value: _Input, diff: _Input) -> PythonOutBuf: ...
def diff_fast(old_value: _Input, new_value: _Input) -> PythonOutBuf: ...
