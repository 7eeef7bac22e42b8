"""Small recordings for the stream tests, written as JSON Lines the simulated runtime plays."""
import json
import math
import os

JOINTS = ["SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft",
          "HandLeft", "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft",
          "KneeLeft", "AnkleLeft", "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight",
          "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"]

# A standing person in camera space, metres, relative to SpineBase; left is +x as the sensor sees.
STANDING = {
    "SpineBase": (0.0, 0.0), "SpineMid": (0.0, 0.3), "Neck": (0.0, 0.6), "Head": (0.0, 0.75),
    "ShoulderLeft": (0.18, 0.52), "ElbowLeft": (0.25, 0.25), "WristLeft": (0.28, 0.02),
    "HandLeft": (0.29, -0.05), "ShoulderRight": (-0.18, 0.52), "ElbowRight": (-0.25, 0.25),
    "WristRight": (-0.28, 0.02), "HandRight": (-0.29, -0.05), "HipLeft": (0.09, -0.05),
    "KneeLeft": (0.1, -0.45), "AnkleLeft": (0.1, -0.82), "FootLeft": (0.1, -0.88),
    "HipRight": (-0.09, -0.05), "KneeRight": (-0.1, -0.45), "AnkleRight": (-0.1, -0.82),
    "FootRight": (-0.1, -0.88), "SpineShoulder": (0.0, 0.52), "HandTipLeft": (0.3, -0.12),
    "ThumbLeft": (0.31, -0.06), "HandTipRight": (-0.3, -0.12), "ThumbRight": (-0.31, -0.06),
}
# Arms stretched out sideways, hand tips above the shoulders: what the T-pose gate waits for.
TPOSE_ARMS = {
    "ElbowLeft": (0.45, 0.55), "WristLeft": (0.7, 0.56), "HandLeft": (0.76, 0.57),
    "HandTipLeft": (0.82, 0.6), "ThumbLeft": (0.78, 0.62), "ElbowRight": (-0.45, 0.55),
    "WristRight": (-0.7, 0.56), "HandRight": (-0.76, 0.57), "HandTipRight": (-0.82, 0.6),
    "ThumbRight": (-0.78, 0.62),
}


def body(body_id, x, y, z, *, states=None, hands=(2, 3), tpose=False, overrides=None):
    """One tracked body slot whose SpineBase is at (x, y, z); states maps joint index to a state."""
    shape = dict(STANDING)
    if tpose:
        shape.update(TPOSE_ARMS)
    joints = []
    for k, name in enumerate(JOINTS):
        dx, dy = shape[name]
        state = 2 if states is None else states.get(k, 2)
        joints.append([round(x + dx, 4), round(y + dy, 4), round(z + 0.01 * (k % 3), 4), state])
    orientations = [[0.0, 0.6, 0.0, 0.8] for _ in JOINTS]
    for (k, field), value in (overrides or {}).items():
        (joints if field == "joint" else orientations)[k] = value
    return {"id": body_id, "joints": joints, "orientations": orientations,
            "handLeft": hands[0], "handRight": hands[1]}


def frame(bodies, plane=(0.0, 1.0, 0.0, 0.9), t=None, **extra):
    line = {"floorClipPlane": list(plane), "bodies": bodies}
    if t is not None:
        line["t"] = t
    line.update(extra)
    return line


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema",
                      "recording-line.schema.json")
_validator = None


def check_line(line):
    """Raises ValueError unless line (a dict) is a valid recording line by the format's schema."""
    global _validator
    if _validator is None:
        import jsonschema
        with open(SCHEMA, encoding="utf-8") as source:
            _validator = jsonschema.Draft202012Validator(json.load(source))
    problems = [error.message for error in _validator.iter_errors(line)]
    if problems:
        raise ValueError("not a valid recording line: " + "; ".join(problems))


def write(path, frames):
    """Writes the frames as JSON Lines, each checked against the recording line schema first."""
    lines = []
    for line in frames:
        check_line(line)
        lines.append(json.dumps(line, separators=(",", ":")) + "\n")
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(lines)
    return path


def walking(count, *, people=1, step_ms=None, first_id=72057594037927937):
    """count frames of people walking sideways, their hands changing; None t: the default pace."""
    frames = []
    for f in range(count):
        bodies = []
        for p in range(people):
            phase = f / 15.0 + p
            hands = (2 + (f // 10 + p) % 3, 2 + (f // 7) % 3)
            bodies.append(body(first_id + p, -0.6 + 1.2 * p + 0.3 * math.sin(phase), -0.02,
                               2.2 + 0.5 * p, hands=hands))
        frames.append(frame(bodies, t=None if step_ms is None else f * step_ms))
    return frames


def edge_cases():
    """Frames that stress the document: odd values, odd states, several bodies, failed calls."""
    big = 2**64 - 1
    inferred = {k: 1 for k in range(12, 20)}
    not_tracked = {k: 0 for k in range(21, 25)}
    odd_states = {0: 7, 3: -1, 9: 2147483647, 24: 3}
    nan_joint = {(2, "joint"): ["NaN", 0.5, 2.0, 2], (5, "joint"): [0.1, "Infinity", 2.0, 1],
                 (7, "orientation"): ["NaN", "-Infinity", 0.0, 1.0]}
    return [
        frame([]),
        frame([body(1, 0.0, -0.2, 2.0)]),
        frame([body(2**63, 0.1, -0.2, 2.1, states=inferred, hands=(0, 1))]),
        frame([body(big, 0.2, -0.2, 2.2, states=not_tracked, hands=(4, 4))]),
        frame([body(5, 0.0, -0.2, 2.0, states=odd_states, hands=(9, -3))]),
        frame([body(6, 0.0, -0.2, 2.0, overrides=nan_joint)]),
        frame([body(7, 0.0, -0.2, 2.0), body(8, 0.8, -0.1, 2.8)]),
        frame([body(7, 0.0, -0.2, 2.0), {"tracked": False}, body(9, -0.8, -0.1, 3.0)]),
        frame([body(10, 0.0, -0.2, 2.0), body(11, 0.5, -0.2, 2.0), body(12, -0.5, -0.2, 2.5)]),
        frame([body(13, 0.0, -0.2, 2.0)], plane=(0.0, 0.0, 0.0, 0.0)),
        frame([body(14, 0.0, -0.2, 2.0)], plane=("NaN", "Infinity", "-Infinity", 0.9)),
        frame([body(15, 0.0, -0.2, 2.0)], fail=["floorClipPlane"]),
        frame([body(16, 0.0, -0.2, 2.0, tpose=True)]),
        frame([body(16, 0.0, -0.2, 2.0)]),
        frame([body(17, 0.0, -0.2, 2.0), {"id": 18, "fail": ["joints", "handLeft"], "tracked": True,
                                          "joints": body(18, 0, 0, 2)["joints"],
                                          "orientations": body(18, 0, 0, 2)["orientations"]}]),
    ]


def world_origin_nan():
    """A zero floor plane at the very first joint: world space then has no z for the whole run."""
    return [frame([body(20, 0.0, -0.2, 2.0)], plane=(0, 0, 0, 0)),
            frame([body(20, 0.1, -0.2, 2.0)])]


def from_real_sample(path, limit=120):
    """A recording from the shared real sample of serialised SDK bodies (one body per line)."""
    frames = []
    with open(path, encoding="utf-8") as source:
        for number, text in enumerate(source):
            if number >= limit:
                break
            sample = json.loads(text)
            joints = [[sample["Joints"][n]["Position"][c] for c in "XYZ"] +
                      [sample["Joints"][n]["TrackingState"]] for n in JOINTS]
            orientations = [[sample["JointOrientations"][n]["Orientation"][c] for c in "XYZW"]
                            for n in JOINTS]
            frames.append(frame([{"id": sample["TrackingId"], "joints": joints,
                                  "orientations": orientations,
                                  "handLeft": sample["HandLeftState"],
                                  "handRight": sample["HandRightState"]}],
                                plane=(0.0, 1.0, 0.0, 0.9)))
    return frames


def real_sample_path(shared_dir):
    path = os.path.join(shared_dir, "data", "real", "kinect_get_joint_sample_first300.jsonl")
    return path if os.path.exists(path) else None
