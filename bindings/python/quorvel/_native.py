"""Finding the library and binding its four functions by their exported (decorated) names."""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path

# The exported names are those of api/exports.txt (the test export_names_agree checks them).
if sys.platform == "win32":
    LIBRARY_FILE = "Quorvel_x64.dll"
    SIM_FILE = "quorvel_sim.dll"
    # Microsoft's decorations: long is 32 bits, char is D, char* is PEAD.
    EXPORT_NAMES = {
        "openSensor": "?openSensor@@YAJDDD@Z",
        "beginBodyTracking": "?beginBodyTracking@@YAJP6AXPEAD@Z@Z",
        "endBodyTracking": "?endBodyTracking@@YAXXZ",
        "closeSensor": "?closeSensor@@YAJXZ",
    }
else:
    LIBRARY_FILE = "libQuorvel_x64.dylib" if sys.platform == "darwin" else "libQuorvel_x64.so"
    SIM_FILE = "libquorvel_sim.dylib" if sys.platform == "darwin" else "libquorvel_sim.so"
    # Itanium C++ decorations, the same on Linux and macOS.
    EXPORT_NAMES = {
        "openSensor": "_Z10openSensorccc",
        "beginBodyTracking": "_Z17beginBodyTrackingPFvPcE",
        "endBodyTracking": "_Z15endBodyTrackingv",
        "closeSensor": "_Z11closeSensorv",
    }

# void callback(char* document): the pointer is read as an address and copied during the call.
BodyFrameCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class Library:
    """The loaded library with its four functions typed."""

    def __init__(self, handle: ctypes.CDLL, path: str | None):
        self.handle = handle
        self.path = path  # None when found by the system's own search
        self.openSensor = self._function("openSensor", ctypes.c_int32,
                                         [ctypes.c_char, ctypes.c_char, ctypes.c_char])
        self.beginBodyTracking = self._function("beginBodyTracking", ctypes.c_int32,
                                                [BodyFrameCallback])
        self.endBodyTracking = self._function("endBodyTracking", None, [])
        self.closeSensor = self._function("closeSensor", ctypes.c_int32, [])

    def _function(self, name: str, restype, argtypes):
        exported = EXPORT_NAMES[name]
        try:
            function = self.handle[exported]
        except AttributeError:
            raise OSError(f"{self.path or LIBRARY_FILE}: no exported function {exported} ({name})") from None
        function.restype = restype
        function.argtypes = argtypes
        return function


def candidate_paths() -> list[str]:
    """Where the library is looked for, in order: QUORVEL_LIBRARY, beside the package, the
    project's build folder; after these the system's library search path is tried."""
    candidates = []
    explicit = os.environ.get("QUORVEL_LIBRARY")
    if explicit:
        candidates.append(explicit)
    package = Path(__file__).resolve().parent
    candidates.append(str(package / LIBRARY_FILE))
    candidates.append(str(package.parent / LIBRARY_FILE))
    # bindings/python/quorvel inside a source tree built into build/.
    candidates.append(str(package.parents[2] / "build" / "bin" / LIBRARY_FILE))
    return candidates


_library: Library | None = None


def load(path: str | os.PathLike | None = None) -> Library:
    """Loads the library once per process (from path, when given) and returns it."""
    global _library
    if _library is not None:
        if path is not None and _library.path != os.fspath(path):
            raise RuntimeError(f"the library is already loaded from {_library.path or LIBRARY_FILE}")
        return _library
    if path is not None:
        tried = [os.fspath(path)]
    else:
        explicit = os.environ.get("QUORVEL_LIBRARY")
        # An explicit choice is the only one tried, so that a wrong setting is not hidden.
        tried = [explicit] if explicit else [p for p in candidate_paths() if os.path.exists(p)]
    errors = []
    for candidate in tried:
        try:
            _library = Library(ctypes.CDLL(candidate), candidate)
            return _library
        except OSError as error:
            errors.append(f"{candidate}: {error}")
    if path is None and not os.environ.get("QUORVEL_LIBRARY"):
        try:
            _library = Library(ctypes.CDLL(LIBRARY_FILE), None)
            return _library
        except OSError as error:
            errors.append(f"{LIBRARY_FILE}: {error}")
    raise OSError("cannot load the Quorvel library (set QUORVEL_LIBRARY to its path):\n  "
                  + "\n  ".join(errors))
