# Type information for the quillmere_core extension (PEP 561 stub-only package).
# The top-level module holds nothing but its two submodules.
from . import cbor as cbor
from . import delta as delta
