"""Tovrel's transforms, decoder and encoder, as the tovrel program runs them.

    >>> import tovrel
    >>> tovrel.add_space("中文abc")
    '中 文 abc'
    >>> tovrel.remove_space("中 文 abc")
    '中文abc'

The functions release the GIL while they work on a long text, so threads
transform texts side by side. See docs/python.md in the repository.
"""

from typing import Union

from . import _tovrel
from ._tovrel import DecodeError, Decoded, UnwritableError, __version__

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

# The compiled functions cannot be pickled (pybind11 ties each to an object of
# its own), and Dask, multiprocessing and concurrent.futures send a function
# to their workers by pickling it; these are found again by their names.


def add_space(text: str, separator: str = " ") -> str:
    return _tovrel.add_space(text, separator)


def remove_space(text: str, separator: str = " ") -> str:
    return _tovrel.remove_space(text, separator)


def join(text: str, latin: str = "keep", lines: bool = False) -> str:
    return _tovrel.join(text, latin, lines)


def decode(data: Union[bytes, bytearray, memoryview], encoding: str = "auto", *,
           fallback: str = "") -> Decoded:
    return _tovrel.decode(data, encoding, fallback=fallback)


def encode(text: str, encoding: str, unwritable: str = "error") -> bytes:
    return _tovrel.encode(text, encoding, unwritable)


for _function in (add_space, remove_space, join, decode, encode):
    _function.__doc__ = getattr(_tovrel, _function.__name__).__doc__
del _function
