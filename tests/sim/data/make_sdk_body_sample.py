"""Writes sdk_body_sample.jsonl: a few body frames in the shape the vendor SDK's body records
take when serialised to JSON one body per line (TrackingId, JointOrientations and Joints keyed
by joint name, in JointType order), with values made up here: a person standing about 2 m away,
swaying a little. The loader test converts such lines to our recording format; this sample lets
it run without the shared real data. Run: python3 make_sdk_body_sample.py > sdk_body_sample.jsonl"""
import json
import math

JOINTS = ["SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft",
          "HandLeft", "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft",
          "KneeLeft", "AnkleLeft", "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight",
          "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"]
LEAVES = {"Head", "FootLeft", "FootRight", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"}
TRACKING_ID = 72057594037929001

for frame in range(8):
    sway = 0.02 * math.sin(frame / 2.0)
    orientations, joints = {}, {}
    for k, name in enumerate(JOINTS):
        angle = 0.1 * k + 0.05 * frame
        q = [0.0, 0.0, 0.0, 0.0] if name in LEAVES else \
            [round(0.05 * math.sin(angle), 7), round(math.sin(angle / 2), 7), 0.01, round(math.cos(angle / 2), 7)]
        orientations[name] = {"JointType": k, "Orientation": dict(zip("XYZW", q))}
        position = [round(0.1 + 0.01 * (k % 5) - 0.02 * (k % 3) + sway, 7),
                    round(-0.5 + 0.04 * k, 7), round(2.1 + 0.005 * k, 7)]
        joints[name] = {"JointType": k, "Position": dict(zip("XYZ", position)),
                        "TrackingState": 1 if (k + frame) % 9 == 0 else 2}
    line = {"IsTracked": True, "TrackingId": TRACKING_ID, "HandLeftState": 2, "HandRightState": 3,
            "JointOrientations": orientations, "Joints": joints, "Time": round(frame / 30.0, 4)}
    print(json.dumps(line, separators=(",", ":")))
