"""Frames read through the binding against the documents and the recording they come from."""

from __future__ import annotations

import gc
import math
import threading

import pytest

import quorvel
from quorvel import sim

from conftest import (HAND_STATES, JOINT_NAMES, TRACKING_STATES, assert_matches_document, f32,
                      make_body, printed)

LEVEL_FLOOR = [0.0, 1.0, 0.0, 0.875]
BIG_ID = 2**63 + 5  # written as a negative signed number


def varied_frames() -> list[dict]:
    states = [2, 1, 0, 7] * 6 + [2]
    return [
        {"floorClipPlane": LEVEL_FLOOR, "bodies": [make_body(11)]},
        {"floorClipPlane": LEVEL_FLOOR, "bodies": []},
        {"floorClipPlane": LEVEL_FLOOR, "bodies": [make_body(11, 0.25), make_body(BIG_ID, -0.5)]},
        {"floorClipPlane": LEVEL_FLOOR, "bodies": [make_body(12, 0.125, states, hands=(0, 4))]},
        {"floorClipPlane": LEVEL_FLOOR, "bodies": [{"tracked": False}, make_body(13, hands=(1, 9))]},
    ]


def expected_location(joint: list, basis: tuple[float, float], mirror: bool) -> tuple:
    x = f32(joint[0]) if mirror else -f32(joint[0])
    return (printed(f32(x - basis[0])), printed(f32(joint[1])), printed(f32(f32(joint[2]) - basis[1])))


def test_values_equal_the_document_and_the_recording(recording):
    frames = varied_frames()
    recording(frames)
    with quorvel.Sensor(tpose=False, mirror=True, world=False) as sensor:
        sensor.begin()
        assert sim.wait_drained(30)
        received = list(sensor.frames(timeout=0))
    assert sensor.camera_height_mm == 875

    delivered = [frame for frame in frames if any(b.get("tracked", True) for b in frame["bodies"])]
    assert [frame.number for frame in received] == [0, 2, 3, 4]
    first_spine = frames[0]["bodies"][0]["joints"][0]
    basis = (f32(first_spine[0]), f32(first_spine[2]))
    for frame, source in zip(received, delivered):
        assert_matches_document(frame, frame.json())
        assert frame.floor_clip_plane == quorvel.Quaternion(0.0, 1.0, 0.0, 0.875)
        assert frame.camera_height == 0.875
        bodies = [b for b in source["bodies"] if b.get("tracked", True)]
        assert [body.id for body in frame.bodies] == [
            b["id"] - 2**64 if b["id"] >= 2**63 else b["id"] for b in bodies]
        for body, body_source in zip(frame.bodies, bodies):
            assert body.hand_left == HAND_STATES.get(body_source["handLeft"], "Unknown")
            assert body.hand_right == HAND_STATES.get(body_source["handRight"], "Unknown")
            for k, name in enumerate(JOINT_NAMES):
                joint = body.joints[name]
                raw = body_source["joints"][k]
                assert joint.state == TRACKING_STATES.get(raw[3], "Unknown")
                assert (joint.location.x, joint.location.y, joint.location.z) == \
                    expected_location(raw, basis, mirror=True), name
                q = body_source["orientations"][k]
                assert joint.rotation == quorvel.Quaternion(*(printed(f32(v)) for v in q)), name


@pytest.mark.parametrize("tpose", [False, True])
@pytest.mark.parametrize("mirror", [True, False])
@pytest.mark.parametrize("world", [False, True])
def test_every_setting_reads_as_the_document_says(recording, tpose, mirror, world):
    # Body 21 shows a T-pose in the first frame (hand tips above the shoulders); body 22
    # keeps its hand tips low, so with the T-pose setting it is never admitted.
    arms_up, arms_down = make_body(21), make_body(22)
    for k in (21, 23):
        arms_up["joints"][k][1] = 1.5
        arms_down["joints"][k][1] = 0.1
    recording([
        {"floorClipPlane": [0.0, 0.96, -0.28, 0.9], "bodies": [arms_up]},
        {"floorClipPlane": [0.0, 0.96, -0.28, 0.9], "bodies": [make_body(21, 0.5), arms_down]},
    ])
    with quorvel.Sensor(tpose=tpose, mirror=mirror, world=world) as sensor:
        sensor.begin()
        assert sim.wait_drained(30)
        received = list(sensor.frames(timeout=0))
    assert len(received) == 2
    for frame in received:
        assert_matches_document(frame, frame.json())
    second = received[1].bodies
    assert [body.id for body in second] == ([21] if tpose else [21, 22])
    # The mirror flips the rotation's y and z; the binding must not change a sign itself.
    source = make_body(21, 0.5)["orientations"][5]
    sign = 1 if mirror else -1
    assert second[0].joints["ElbowLeft"].rotation == quorvel.Quaternion(
        printed(f32(source[0])), sign * printed(f32(source[1])), sign * printed(f32(source[2])),
        printed(f32(source[3])))


def test_non_finite_numbers_read_as_nan(recording):
    # World space over a floor plane of zeros has no defined height: the document writes null.
    recording([{"floorClipPlane": [0, 0, 0, 0], "bodies": [make_body(5)]}])
    with quorvel.Sensor(world=True) as sensor:
        sensor.begin()
        assert sim.wait_drained(30)
        (frame,) = sensor.frames(timeout=0)
    document = frame.json()
    assert document["bodies"][0]["joints"]["Head"]["location"]["y"] is None
    assert math.isnan(frame.bodies[0].joints["Head"].location.y)
    assert_matches_document(frame, document)


def test_callback_survives_collection_and_end_stops_delivery(recording):
    recording([{"floorClipPlane": LEVEL_FLOOR, "bodies": [make_body(3)]}] * 200)
    sensor = quorvel.Sensor()

    def end_when_drained():
        assert sim.wait_drained(30)
        sensor.end()

    count = 0
    ender = threading.Thread(target=end_when_drained)
    # frames() starts the run and, waiting without a time limit, returns when the run ends.
    for frame in sensor.frames():
        if count == 0:
            ender.start()
        assert frame.bodies[0].id == 3
        gc.collect()
        count += 1
    ender.join()
    assert count == 200
    assert not sensor.tracking
    served = sim.frames_served()
    assert list(sensor.frames(timeout=0)) == []
    assert sim.frames_served() == served
    assert sensor.close() == 875
    assert sensor.close() is None


def test_runs_on_one_sensor_number_their_frames_afresh(recording):
    recording([{"floorClipPlane": LEVEL_FLOOR, "bodies": [make_body(4)]}] * 3)
    with quorvel.Sensor() as sensor:
        numbers = []
        for _ in range(2):
            sensor.begin()
            assert sim.wait_drained(30)
            sensor.end()
            numbers.append([frame.number for frame in sensor.frames()])
    assert numbers == [[0, 1, 2], [0, 1, 2]]
