"""Result codes of the library and the exception that carries them."""

from __future__ import annotations


def _signed(code: int) -> int:
    return code - (1 << 32) if code & 0x80000000 else code


S_OK = 0
E_ABORT = _signed(0x80004004)  # no sensor is open
E_POINTER = _signed(0x80004003)  # null callback
E_FAIL = _signed(0x80004005)
E_PENDING = _signed(0x8000000A)
E_ILLEGAL_METHOD_CALL = _signed(0x8000000E)  # tracking already running, or a call from the callback

_NAMES = {
    E_ABORT: "E_ABORT",
    E_POINTER: "E_POINTER",
    E_FAIL: "E_FAIL",
    E_PENDING: "E_PENDING",
    E_ILLEGAL_METHOD_CALL: "E_ILLEGAL_METHOD_CALL",
}


class QuorvelError(Exception):
    """A call of the library failed; code is its HRESULT as a signed 32-bit integer."""

    def __init__(self, function: str, code: int):
        self.function = function
        self.code = _signed(code & 0xFFFFFFFF)
        name = _NAMES.get(self.code)
        text = f"{function} failed with 0x{self.code & 0xFFFFFFFF:08X}"
        super().__init__(f"{text} ({name})" if name else text)


def check(function: str, code: int) -> int:
    """Returns code when it is a success, raises QuorvelError otherwise."""
    if code < 0:
        raise QuorvelError(function, code)
    return code
