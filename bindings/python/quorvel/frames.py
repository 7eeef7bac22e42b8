"""Typed views of one frame document."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass


@dataclass(frozen=True)
class Vector:
    x: float
    y: float
    z: float


@dataclass(frozen=True)
class Quaternion:
    x: float
    y: float
    z: float
    w: float


@dataclass(frozen=True)
class Joint:
    name: str  # "SpineBase", ..., "ThumbRight"
    state: str  # "Not Tracked", "Inferred", "Tracked" (or "Unknown")
    location: Vector  # metres
    rotation: Quaternion


@dataclass(frozen=True)
class Body:
    id: int  # the tracking id as the document writes it (signed 64-bit)
    joints: dict[str, Joint]  # in the document's order, SpineBase first
    hand_left: str  # "Unknown", "Not Tracked", "Open", "Closed", "Lasso"
    hand_right: str


@dataclass(frozen=True)
class Frame:
    floor_clip_plane: Quaternion  # x, y, z, w of the plane, as the sensor delivered it
    camera_height: float  # metres; -1.0 until measured
    number: int
    bodies: tuple[Body, ...]
    text: str  # the document exactly as the library delivered it

    def json(self) -> dict:
        return json.loads(self.text)


def _number(value) -> float:
    # Non-finite numbers are written as null.
    return math.nan if value is None else float(value)


def _vector(obj: dict) -> Vector:
    return Vector(_number(obj["x"]), _number(obj["y"]), _number(obj["z"]))


def _quaternion(obj: dict) -> Quaternion:
    return Quaternion(_number(obj["x"]), _number(obj["y"]), _number(obj["z"]), _number(obj["w"]))


def parse_frame(text: str) -> Frame:
    """Parses one document; raises ValueError (json.JSONDecodeError or KeyError turned into
    ValueError) when the text is not one."""
    document = json.loads(text)
    try:
        bodies = tuple(
            Body(
                id=int(body["id"]),
                joints={
                    name: Joint(name, joint["state"], _vector(joint["location"]),
                                _quaternion(joint["rotation"]))
                    for name, joint in body["joints"].items()
                },
                hand_left=body["hands"]["left"],
                hand_right=body["hands"]["right"],
            )
            for body in document["bodies"]
        )
        return Frame(
            floor_clip_plane=_quaternion(document["floorClipPlane"]),
            camera_height=_number(document["cameraHeight"]),
            number=int(document["frame"]),
            bodies=bodies,
            text=text,
        )
    except (KeyError, TypeError, AttributeError) as error:
        raise ValueError(f"not a frame document: {error!r}") from error
