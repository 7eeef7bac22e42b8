"""Failures reach Python as QuorvelError with the library's result code, and leak nothing."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

import quorvel
from quorvel import sim

from conftest import make_body

FLOOR = [0.0, 1.0, 0.0, 0.9]


def test_begin_without_an_open_sensor_is_abort(capfd):
    sensor = quorvel.Sensor()
    assert sensor.close() == -1000
    with pytest.raises(quorvel.QuorvelError) as raised:
        sensor.begin()
    assert raised.value.code == quorvel.E_ABORT == -0x7FFFBFFC
    assert raised.value.function == "beginBodyTracking"
    assert "0x80004004 (E_ABORT)" in str(raised.value)
    assert "Sensor Not open." in capfd.readouterr().err


@pytest.mark.parametrize("operation,code", [
    ("GetDefaultKinectSensor", quorvel.E_FAIL),
    ("Open", -0x7FF8FFEB),  # 0x80070015, device not ready
    ("get_BodyFrameSource", -0x7FF8FFF2),  # 0x8007000E, out of memory
    ("OpenReader", quorvel.E_FAIL),
])
def test_runtime_failure_comes_back_with_its_code(recording, operation, code):
    recording([{"floorClipPlane": FLOOR, "bodies": [make_body(1)]}])
    sim.fail_next(operation, code)
    opening = operation in ("GetDefaultKinectSensor", "Open")
    with pytest.raises(quorvel.QuorvelError) as raised:
        with quorvel.Sensor() as sensor:
            sensor.begin()
    assert raised.value.code == code
    assert raised.value.function == ("openSensor" if opening else "beginBodyTracking")
    assert sim.live_objects() == 0
    # Nothing is left half open: the next sensor tracks normally.
    with quorvel.Sensor() as sensor:
        sensor.begin()
        assert sim.wait_drained(30)
        assert len(list(sensor.frames(timeout=0))) == 1


def test_second_begin_is_refused_and_the_run_goes_on(recording):
    recording([{"floorClipPlane": FLOOR, "bodies": [make_body(2)]}] * 3)
    with quorvel.Sensor() as sensor:
        sensor.begin()
        with pytest.raises(quorvel.QuorvelError) as raised:
            sensor.begin()
        assert raised.value.code == quorvel.E_ILLEGAL_METHOD_CALL
        assert sim.wait_drained(30)
        assert len(list(sensor.frames(timeout=0))) == 3


def test_one_sensor_per_process():
    with quorvel.Sensor():
        with pytest.raises(RuntimeError, match="already open"):
            quorvel.Sensor()


def test_rejected_recording_keeps_the_loaded_one(recording, tmp_path, capfd):
    recording([{"floorClipPlane": FLOOR, "bodies": [make_body(6)]}] * 2)
    bad = tmp_path / "bad.jsonl"
    bad.write_text('{"floorClipPlane": [0, 1, 0]}\n')
    with pytest.raises(sim.SimulatorError, match="bad.jsonl"):
        sim.load(bad)
    assert "bad.jsonl:1" in capfd.readouterr().err
    with quorvel.Sensor() as sensor:
        sensor.begin()
        assert sim.wait_drained(30)
        assert [frame.bodies[0].id for frame in sensor.frames(timeout=0)] == [6, 6]


def test_missing_library_names_where_it_looked(tmp_path):
    missing = tmp_path / "nowhere" / "libQuorvel_x64.so"
    environment = dict(os.environ, QUORVEL_LIBRARY=str(missing))
    result = subprocess.run([sys.executable, "-c", "import quorvel; quorvel.Sensor()"],
                            env=environment, capture_output=True, text=True)
    assert result.returncode != 0
    assert "OSError" in result.stderr and str(missing) in result.stderr


def test_a_directory_as_recording_raises_and_names_it(tmp_path, capfd):
    with pytest.raises(sim.SimulatorError):
        sim.load(tmp_path)
    assert f"{tmp_path}: cannot read the recording (Is a directory)\n" in capfd.readouterr().err
