from collections.abc import Buffer
from typing import Any, Literal, SupportsIndex, TypeAlias

__version__: str

# What dumps accepts: the built-in scalar and container types, bytearray (written as a
# text string of its raw bytes) and objects with __index__ (written as integers).
# Objects that only define __bool__ are written as true or false; an annotation cannot
# single them out from every other object, so they are left to `Any` in containers.
_Encodable: TypeAlias = (
    bool
    | int
    | float
    | str
    | bytes
    | bytearray
    | None
    | list[Any]
    | tuple[Any, ...]
    | dict[Any, Any]
    | SupportsIndex
)

def dumps(value: _Encodable, indefinite: bool = True, max_depth: int = 0) -> bytes: ...

# loads gives back any of the types above (tuples only as map keys); Any, as json.loads does.
def loads(
    data: Buffer,
    max_depth: int = 0,
    str_errors: Literal["strict", "replace", "surrogateescape"] = "strict",
) -> Any: ...
