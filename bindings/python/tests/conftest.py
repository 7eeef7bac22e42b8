"""Fixtures for the binding's tests: recordings written per test, and a leak check after each."""

from __future__ import annotations

import json
import math
import struct
from pathlib import Path

import pytest

import quorvel
from quorvel import sim
from quorvel import sensor as sensor_module

JOINT_NAMES = [
    "SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft", "HandLeft",
    "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft", "KneeLeft", "AnkleLeft",
    "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight", "SpineShoulder",
    "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight",
]
TRACKING_STATES = {0: "Not Tracked", 1: "Inferred", 2: "Tracked"}
HAND_STATES = {0: "Unknown", 1: "Not Tracked", 2: "Open", 3: "Closed", 4: "Lasso"}


def f32(value: float) -> float:
    return struct.unpack("f", struct.pack("f", value))[0]


def printed(value: float) -> float:
    """A float as the document prints it (three decimals) and json reads it back."""
    return float(f"{value:.3f}")


def make_body(body_id: int, offset: float = 0.0, states=None, hands=(2, 3)) -> dict:
    """A tracked body whose 25 joints all differ; states: one TrackingState per joint."""
    states = states or [2] * 25
    return {
        "id": body_id,
        "joints": [[round(0.1 * k - 1.2 + offset, 3), round(0.05 * k + 0.3, 3),
                    round(2.0 + 0.01 * k + offset, 3), states[k]] for k in range(25)],
        "orientations": [[round(0.01 * k, 3), round(-0.02 * k, 3), round(0.03 * k, 3),
                          round(1.0 - 0.01 * k, 3)] for k in range(25)],
        "handLeft": hands[0],
        "handRight": hands[1],
    }


@pytest.fixture
def recording(tmp_path: Path):
    """Writes frames (dicts of the recording format) to a file and loads it, stepped."""

    def write(frames: list[dict], name: str = "recording.jsonl") -> Path:
        path = tmp_path / name
        path.write_text("".join(json.dumps(frame) + "\n" for frame in frames))
        sim.load(path)
        sim.set_pacing(sim.STEPPED)
        return path

    return write


def same_number(actual: float, expected) -> bool:
    if expected is None:
        return math.isnan(actual)
    return actual == expected


def assert_matches_document(frame: quorvel.Frame, document: dict) -> None:
    """Every value of frame equals the same value of the document parsed by json."""
    plane = frame.floor_clip_plane
    for key in "xyzw":
        assert same_number(getattr(plane, key), document["floorClipPlane"][key])
    assert same_number(frame.camera_height, document["cameraHeight"])
    assert frame.number == document["frame"]
    assert len(frame.bodies) == len(document["bodies"])
    for body, expected in zip(frame.bodies, document["bodies"]):
        assert body.id == expected["id"]
        assert list(body.joints) == list(expected["joints"]) == JOINT_NAMES
        for name, joint in body.joints.items():
            wanted = expected["joints"][name]
            assert joint.name == name
            assert joint.state == wanted["state"]
            for key in "xyz":
                assert same_number(getattr(joint.location, key), wanted["location"][key]), (name, key)
            for key in "xyzw":
                assert same_number(getattr(joint.rotation, key), wanted["rotation"][key]), (name, key)
        assert body.hand_left == expected["hands"]["left"]
        assert body.hand_right == expected["hands"]["right"]


@pytest.fixture(autouse=True)
def nothing_leaks():
    """After every test: no sensor left open, no runtime object live or released twice."""
    yield
    open_sensor = sensor_module._open_sensor
    if open_sensor is not None:
        open_sensor.close()
    assert sim.live_objects() == 0
    assert sim.release_errors() == 0
    sim.reset()
