"""The sensor: open, track, receive frames, close."""

from __future__ import annotations

import atexit
import ctypes
import os
import queue
import threading
from typing import Iterator

from . import _native
from .errors import E_ABORT, QuorvelError, check
from .frames import Frame, parse_frame

# The library holds one sensor per process; this is the Sensor that holds it.
_lock = threading.Lock()
_open_sensor: Sensor | None = None
_END = object()  # put into the queue when tracking ends, so that a waiting frames() returns


class Sensor:
    """The default sensor, opened with the three settings.

    Documents arrive on the library's worker thread; the callback copies each text into a
    queue, and frames() parses them on the caller's thread. Use it as a context manager, or call
    close(), so that tracking ends and the sensor is released.
    """

    def __init__(self, tpose: bool = False, mirror: bool = True, world: bool = False, *,
                 library: str | os.PathLike | None = None):
        global _open_sensor
        self._library = _native.load(library)
        self._queue: queue.Queue = queue.Queue()
        # Kept for the sensor's whole life: the library calls it until endBodyTracking returns.
        self._callback = _native.BodyFrameCallback(self._receive)
        self._tracking = False
        self._runs = 0
        self._open = False
        self.camera_height_mm: int | None = None
        with _lock:
            if _open_sensor is not None:
                raise RuntimeError("a Sensor is already open in this process; close it first")
            code = self._library.openSensor(b"T" if tpose else b"\0", b"T" if mirror else b"F",
                                            b"W" if world else b"C")
            if code < 0:
                # A sensor that was obtained but could not be opened is still held: release it.
                self._library.closeSensor()
                raise QuorvelError("openSensor", code)
            self._open = True
            _open_sensor = self

    def _receive(self, document: int) -> None:
        # The text is the library's and valid only during this call: copy it.
        self._queue.put(ctypes.string_at(document))

    @property
    def is_open(self) -> bool:
        return self._open

    @property
    def tracking(self) -> bool:
        return self._tracking

    def begin(self) -> None:
        """Starts a tracking run; raises QuorvelError with the library's code on failure."""
        if not self._open and _open_sensor is not None:
            # Another Sensor holds the library's sensor; this one must not start on it.
            raise QuorvelError("beginBodyTracking", E_ABORT)
        check("beginBodyTracking", self._library.beginBodyTracking(self._callback))
        self._tracking = True
        self._runs += 1

    def end(self) -> None:
        """Ends the run. When it returns, no further document arrives."""
        if self._open:
            self._library.endBodyTracking()
        if self._tracking:
            self._tracking = False
            self._queue.put(_END)

    def close(self) -> int | None:
        """Ends tracking, closes the sensor and returns the camera height in millimetres
        (-1000 when none was measured); None when this Sensor was already closed."""
        global _open_sensor
        with _lock:
            if not self._open:
                return None
            self.camera_height_mm = self._library.closeSensor()
            self._open = False
            _open_sensor = None
        if self._tracking:
            self._tracking = False
            self._queue.put(_END)
        return self.camera_height_mm

    def frames(self, timeout: float | None = None) -> Iterator[Frame]:
        """Yields the received frames in order. Starts tracking if it was never started.
        Stops when no frame arrives within timeout seconds (None: wait as long as tracking
        runs; 0: only what has already arrived) and when tracking ends."""
        if self._runs == 0 and self._open:
            self.begin()
        while True:
            try:
                item = self._queue.get(timeout=timeout) if timeout != 0 else self._queue.get_nowait()
            except queue.Empty:
                return
            if item is _END:
                return
            yield parse_frame(item.decode("utf-8"))

    def pending(self) -> int:
        """Documents received and not yet taken by frames() (approximately, while tracking)."""
        return self._queue.qsize()

    def __enter__(self) -> Sensor:
        return self

    def __exit__(self, *exc) -> None:
        self.close()


@atexit.register
def _close_at_exit() -> None:
    # A worker still calling into Python while the interpreter shuts down would never return.
    sensor = _open_sensor
    if sensor is not None:
        sensor.close()
