from typing import Literal

from ._tovrel import DecodeError as DecodeError
from ._tovrel import Decoded as Decoded
from ._tovrel import UnwritableError as UnwritableError
from ._tovrel import _Bytes
from ._tovrel import __version__ as __version__

__all__: list[str]

def add_space(text: str, separator: Literal[" ", "\u2009", "\u200a"] = " ") -> str: ...
def remove_space(text: str, separator: Literal[" ", "\u2009", "\u200a"] = " ") -> str: ...
def join(
    text: str, latin: Literal["keep", "remove", "one"] = "keep", lines: bool = False
) -> str: ...
def decode(data: _Bytes, encoding: str = "auto", *, fallback: str = "") -> Decoded: ...
def encode(
    text: str, encoding: str, unwritable: Literal["error", "question-mark"] = "error"
) -> bytes: ...
