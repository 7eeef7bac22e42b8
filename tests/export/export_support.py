"""What the export tests share: running quorvel and reading the inputs back as plain values."""
import json
import math
import os
import subprocess

JOINTS = ["SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft",
          "HandLeft", "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft",
          "KneeLeft", "AnkleLeft", "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight",
          "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"]
STATES = ["Not Tracked", "Inferred", "Tracked"]
HANDS = ["Unknown", "Not Tracked", "Open", "Closed", "Lasso"]


# The Windows build: quorvel.exe is run through Wine (set by the test's --wine).
WINE = None


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    if WINE:
        # track's runtime: the simulated one beside quorvel.exe, not the vendor's. Arguments
        # reach the Windows program in UTF-8.
        env.update(QUORVEL_RUNTIME="quorvel_sim.dll", LC_ALL="C.UTF-8")
    return env


def run(quorvel, arguments, **kwargs):
    if "input" not in kwargs:
        kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(([WINE] if WINE else []) + [quorvel] + arguments, capture_output=True,
                          timeout=120, env=environment(), **kwargs)


def signed(value):
    return value - (1 << 64) if value >= (1 << 63) else value


def number(value):
    """A value as the recording or document holds it; NaN for null and the non-finite strings."""
    if value is None or isinstance(value, str):
        return math.nan
    return float(value)


def recording_rows(path):
    """(frame, time, id, joint, state, x, y, z, qx, qy, qz, qw, left, right) per tracked body."""
    rows = []
    t = 0.0
    with open(path) as f:
        for index, line in enumerate(l for l in f if l.strip()):
            frame = json.loads(line)
            t = frame.get("t", t + 33.333 if index else 0.0)
            for body in frame.get("bodies", []):
                if not body.get("tracked", True):
                    continue
                for k, (joint, orientation) in enumerate(zip(body["joints"], body["orientations"])):
                    rows.append((index, t / 1000.0, signed(body.get("id", 0)), JOINTS[k],
                                 STATES[joint[3]] if 0 <= joint[3] < 3 else "Unknown",
                                 *map(number, joint[:3]), *map(number, orientation),
                                 HANDS[body.get("handLeft", 0)], HANDS[body.get("handRight", 0)]))
    return rows


def document_rows(documents):
    rows = []
    for document in documents:
        for body in document["bodies"]:
            for name in JOINTS:
                joint = body["joints"][name]
                location, rotation = joint["location"], joint["rotation"]
                rows.append((document["frame"], document["frame"] / 30.0, body["id"], name,
                             joint["state"], *(number(location[a]) for a in "xyz"),
                             *(number(rotation[a]) for a in "xyzw"),
                             body["hands"]["left"], body["hands"]["right"]))
    return rows


def parse_documents(text):
    """The concatenated pretty documents (or compact lines) as Python objects."""
    decoder = json.JSONDecoder()
    documents, at = [], 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return documents
        document, at = decoder.raw_decode(text, at)
        documents.append(document)
