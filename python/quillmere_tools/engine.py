"""The quillmere_core module, loaded when a command first needs it, and its walk over
a delta: what the tool knows of a delta, it learns from there."""

from types import SimpleNamespace

from quillmere_tools.errors import InputError


def load():
    try:
        import quillmere_core
    except ImportError as error:
        raise InputError(f"cannot load the quillmere_core extension: {error}") from None
    return quillmere_core


def walk(delta, old_length=None):
    """The module's walk over DELTA (bytes or a buffer of them) against an old value
    of OLD_LENGTH bytes (None: none given), as attributes: form, the counts, odd,
    fault and outside (see quillmere_core.delta._walk)."""
    return SimpleNamespace(**load().delta._walk(delta, old_length))
