"""Types of the compiled module; tovrel re-exports all of it."""

from typing import Literal, NamedTuple, Union

# Any object whose bytes lie in one piece.
_Bytes = Union[bytes, bytearray, memoryview]

__version__: str

class Decoded(NamedTuple):
    """A decoded text: without the byte-order mark, the encoding found or named
    ("UTF-8", "UTF-16LE", "Big5", ...), and whether a byte-order mark opened it."""

    text: str
    encoding: str
    byte_order_mark: bool

class DecodeError(ValueError):
    """The bytes are not a text in the encoding."""

    encoding: str
    offset: int
    line: int
    likely: list[str]

class UnwritableError(ValueError):
    """Some characters of the text have no bytes in the encoding."""

    encoding: str
    count: int
    characters: list[tuple[str, int]]

def add_space(text: str, separator: Literal[" ", "\u2009", "\u200a"] = " ") -> str: ...
def remove_space(text: str, separator: Literal[" ", "\u2009", "\u200a"] = " ") -> str: ...
def join(
    text: str, latin: Literal["keep", "remove", "one"] = "keep", lines: bool = False
) -> str: ...
def decode(data: _Bytes, encoding: str = "auto", *, fallback: str = "") -> Decoded: ...
def encode(
    text: str, encoding: str, unwritable: Literal["error", "question-mark"] = "error"
) -> bytes: ...
