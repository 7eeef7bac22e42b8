"""Compares what the C# binding read from each document (parsed.jsonl, one line per frame) with
the same raw documents (raw-NNN.json) read by Python's json module.
Usage: check_documents.py WORK_DIR"""

import json
import sys
from pathlib import Path

JOINTS = [
    "SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft", "HandLeft",
    "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft", "KneeLeft", "AnkleLeft",
    "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight", "SpineShoulder",
    "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight",
]
# The binding's enumeration values for the names the document uses.
TRACKING = {"Not Tracked": 0, "Inferred": 1, "Tracked": 2}  # anything else: -1
HANDS = {"Unknown": 0, "Not Tracked": 1, "Open": 2, "Closed": 3, "Lasso": 4}


def xyzw(obj, keys="xyzw"):
    return [obj[key] for key in keys]


def expected(document):
    bodies = []
    for body in document["bodies"]:
        assert list(body["joints"]) == JOINTS, "joints in the document's order"
        joints = [[k, TRACKING.get(joint["state"], -1)] + xyzw(joint["location"], "xyz")
                  + xyzw(joint["rotation"]) for k, joint in enumerate(body["joints"].values())]
        bodies.append([body["id"], HANDS.get(body["hands"]["left"], 0),
                       HANDS.get(body["hands"]["right"], 0), joints])
    return [document["frame"], document["cameraHeight"], xyzw(document["floorClipPlane"]), bodies]


def main(work_dir):
    work = Path(work_dir)
    raw = sorted(work.glob("raw-*.json"))
    parsed = (work / "parsed.jsonl").read_text().splitlines()
    if not raw or len(raw) != len(parsed):
        print(f"check_documents: {len(raw)} documents but {len(parsed)} parsed frames")
        return 1
    failures = 0
    for path, line in zip(raw, parsed):
        want = expected(json.loads(path.read_text()))
        got = json.loads(line)
        if got != want:
            failures += 1
            print(f"check_documents: {path.name}: the binding read\n  {got}\nbut the document holds\n  {want}")
    print(f"check_documents: {len(raw) - failures} of {len(raw)} frames read as the documents say")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
