"""Control of the simulated sensor runtime, when the library runs over it.

The runtime is found beside the loaded library (or through QUORVEL_SIM_LIBRARY); available()
tells whether it is there. Times are in seconds.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path

from . import _native

STEPPED = 0
REALTIME = 1


class SimulatorError(RuntimeError):
    pass


_functions: dict[str, object] | None = None

_SIGNATURES = {
    "quorvelSimLoad": (ctypes.c_int, [ctypes.c_char_p]),
    "quorvelSimUseDefault": (None, []),
    "quorvelSimSetPacing": (None, [ctypes.c_int]),
    "quorvelSimSetLoop": (None, [ctypes.c_int]),
    "quorvelSimWaitDrained": (ctypes.c_int, [ctypes.c_int]),
    "quorvelSimFramesServed": (ctypes.c_int, []),
    "quorvelSimBeepCount": (ctypes.c_int, []),
    "quorvelSimLiveObjects": (ctypes.c_int, []),
    "quorvelSimReleaseErrors": (ctypes.c_int, []),
    "quorvelSimFailNext": (None, [ctypes.c_char_p, ctypes.c_int]),
    "quorvelSimReset": (None, []),
}


def _handle() -> ctypes.CDLL | None:
    library = _native.load()
    explicit = os.environ.get("QUORVEL_SIM_LIBRARY")
    if explicit:
        return ctypes.CDLL(explicit)
    if library.path is not None:
        beside = Path(library.path).resolve().parent / _native.SIM_FILE
        if beside.exists():
            return ctypes.CDLL(str(beside))
    # The runtime is a dependency of the library, so its symbols are reachable through it.
    return library.handle if hasattr(library.handle, "quorvelSimLiveObjects") else None


def _bind() -> dict[str, object]:
    global _functions
    if _functions is None:
        handle = _handle()
        bound = {}
        if handle is not None:
            for name, (restype, argtypes) in _SIGNATURES.items():
                function = handle[name]
                function.restype = restype
                function.argtypes = argtypes
                bound[name] = function
        _functions = bound
    return _functions


def available() -> bool:
    """True when the library runs over the simulated runtime."""
    return bool(_bind())


def _call(name: str, *args):
    functions = _bind()
    if not functions:
        raise SimulatorError("the library does not run over the simulated runtime")
    return functions[name](*args)


def load(path: str | os.PathLike) -> None:
    """Plays this recording from the next tracking run on; SimulatorError if it is rejected
    (the runtime writes the reason to standard error)."""
    if _call("quorvelSimLoad", os.fsencode(path)) != 0:
        raise SimulatorError(f"recording rejected: {os.fspath(path)}")


def use_default() -> None:
    _call("quorvelSimUseDefault")


def set_pacing(mode: int) -> None:
    """STEPPED (each frame after the previous one was released) or REALTIME."""
    if mode not in (STEPPED, REALTIME):
        raise ValueError(f"pacing must be STEPPED or REALTIME, not {mode!r}")
    _call("quorvelSimSetPacing", mode)


def set_loop(on: bool) -> None:
    _call("quorvelSimSetLoop", 1 if on else 0)


def wait_drained(timeout: float) -> bool:
    """True once every frame of the current run has been acquired and released."""
    return _call("quorvelSimWaitDrained", max(0, int(timeout * 1000))) == 1


def frames_served() -> int:
    return _call("quorvelSimFramesServed")


def beep_count() -> int:
    return _call("quorvelSimBeepCount")


def live_objects() -> int:
    return _call("quorvelSimLiveObjects")


def release_errors() -> int:
    return _call("quorvelSimReleaseErrors")


def fail_next(operation: str, code: int) -> None:
    """The next call of operation ("GetDefaultKinectSensor", "Open", "get_BodyFrameSource" or
    "OpenReader") fails with code (negative, a signed 32-bit HRESULT)."""
    if operation not in ("GetDefaultKinectSensor", "Open", "get_BodyFrameSource", "OpenReader"):
        raise ValueError(f"no such operation: {operation!r}")
    _call("quorvelSimFailNext", operation.encode("ascii"), code)


def reset() -> None:
    """Back to the state at load (only while no runtime object is live)."""
    _call("quorvelSimReset")
