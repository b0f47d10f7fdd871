from collections.abc import Buffer, Iterator
from typing import Any, Literal, Protocol, SupportsIndex, TypeAlias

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

_TextErrors: TypeAlias = Literal["strict", "replace", "surrogateescape"]

# What load and iter_load read from, and dump writes to: any binary file object.
class _BinaryReader(Protocol):
    def read(self, size: int, /) -> Buffer: ...

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> object: ...

# The items of a CBOR sequence, one per step; close lets go of the input.
class _ItemIterator(Iterator[Any]):
    def __iter__(self) -> _ItemIterator: ...
    def __next__(self) -> Any: ...
    def close(self) -> None: ...

def iter_loads(data: Buffer, max_depth: int = 0, str_errors: _TextErrors = "strict") -> _ItemIterator: ...
def load(fp: _BinaryReader, max_depth: int = 0, str_errors: _TextErrors = "strict") -> Any: ...
def iter_load(fp: _BinaryReader, max_depth: int = 0, str_errors: _TextErrors = "strict") -> _ItemIterator: ...
def dump(value: _Encodable, fp: _BinaryWriter, indefinite: bool = True, max_depth: int = 0) -> None: ...
