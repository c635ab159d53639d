"""Tovrel's transforms, decoder and encoder, as the tovrel program runs them.

    >>> import tovrel
    >>> tovrel.add_space("中文abc")
    '中 文 abc'
    >>> tovrel.remove_space("中 文 abc")
    '中文abc'

The functions release the GIL while they work on a long text, so threads
transform texts side by side. See docs/python.md in the repository.
"""

from ._tovrel import (
    DecodeError,
    Decoded,
    UnwritableError,
    __version__,
    add_space,
    decode,
    encode,
    join,
    remove_space,
)

__all__ = [
    "DecodeError",
    "Decoded",
    "UnwritableError",
    "__version__",
    "add_space",
    "decode",
    "encode",
    "join",
    "remove_space",
]
