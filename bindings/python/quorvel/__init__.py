"""Quorvel for Python: live body-skeleton frames from a depth sensor, through ctypes.

    import quorvel
    with quorvel.Sensor(tpose=False, mirror=True, world=False) as sensor:
        for frame in sensor.frames(timeout=5.0):
            for body in frame.bodies:
                print(frame.number, body.id, body.joints["Head"].location)

The library is looked for through QUORVEL_LIBRARY, beside this package, in the source tree's
build folder and on the system's library path.
"""

from . import sim
from ._native import load as load_library
from .errors import (E_ABORT, E_FAIL, E_ILLEGAL_METHOD_CALL, E_PENDING, E_POINTER, S_OK,
                     QuorvelError)
from .frames import Body, Frame, Joint, Quaternion, Vector, parse_frame
from .sensor import Sensor

__all__ = [
    "Body", "Frame", "Joint", "Quaternion", "Vector", "Sensor", "QuorvelError", "parse_frame",
    "load_library", "sim", "S_OK", "E_ABORT", "E_FAIL", "E_PENDING", "E_POINTER",
    "E_ILLEGAL_METHOD_CALL",
]
