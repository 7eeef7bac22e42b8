"""quorvel export --bvh, imported by Debian's Blender: one armature per body, 25 bones, whose
joints at sampled frames are where the input has them, within 1 cm."""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

from export_support import JOINTS, document_rows, parse_documents, recording_rows, run

QUORVEL = SAMPLE = BLENDER = POSITIONS = None


def by_body(rows):
    """id -> list of frames (in order), each {joint: (x, y, z)}."""
    bodies = {}
    for row in rows:
        frames = bodies.setdefault(row[2], [])
        if not frames or frames[-1][0] != row[0]:
            frames.append((row[0], {}))
        frames[-1][1][row[3]] = row[5:8]
    return {body: [joints for _, joints in frames] for body, frames in bodies.items()}


class ExportBvhTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def blender_positions(self, bvh, frames):
        out = os.path.join(self.dir, "positions.json")
        result = subprocess.run(
            [BLENDER, "-b", "--factory-startup", "--python-exit-code", "1", "--python", POSITIONS,
             "--", bvh, out, ",".join(map(str, frames))],
            capture_output=True, timeout=240, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        with open(out) as f:
            return json.load(f)

    def check(self, input_path, expected, frame_time):
        folder = os.path.join(self.dir, "bvh")
        result = run(QUORVEL, ["export", "--bvh", folder, input_path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), sorted(f"body-{i}.bvh" for i in expected))
        for body, frames in expected.items():
            with self.subTest(body=body):
                path = os.path.join(folder, f"body-{body}.bvh")
                with open(path) as f:
                    text = f.read()
                self.assertIn(f"Frames: {len(frames)}\n", text)
                self.assertAlmostEqual(float(re.search(r"Frame Time: (\S+)", text).group(1)), frame_time, places=6)
                self.assertTrue(text.startswith("HIERARCHY\nROOT SpineBase\n"))
                sampled = sorted({0, 1, len(frames) // 3, len(frames) // 2, len(frames) - 1})
                imported = self.blender_positions(path, sampled)
                self.assertEqual(imported["bones"], 25)
                worst = 0.0
                for frame in sampled:
                    bones = imported["frames"][str(frame)]
                    self.assertEqual(sorted(bones), sorted(JOINTS))
                    for joint, want in frames[frame].items():
                        worst = max(worst, math.dist(bones[joint], want))
                print(f"body {body}: {len(frames)} frames, largest distance {worst * 1000:.2f} mm")
                self.assertLess(worst, 0.01)

    def test_recording_to_bvh(self):
        expected = by_body(recording_rows(SAMPLE))
        self.assertEqual(len(expected), 2)
        self.check(SAMPLE, expected, 0.033333)

    def test_world_space_documents_to_bvh(self):
        documents = run(QUORVEL, ["track", "--recording", SAMPLE, "--world", "--no-mirror"])
        self.assertEqual(documents.returncode, 0, documents.stderr)
        path = os.path.join(self.dir, "documents.json")
        with open(path, "wb") as f:
            f.write(documents.stdout)
        self.check(path, by_body(document_rows(parse_documents(documents.stdout.decode()))), 1 / 30)

    def test_unknown_body_leaves_no_folder_content(self):
        folder = os.path.join(self.dir, "none")
        result = run(QUORVEL, ["export", "--bvh", folder, "--body", "7", SAMPLE])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"quorvel: {SAMPLE}: no body with id 7".encode(), result.stderr)
        self.assertFalse(os.path.exists(folder) and os.listdir(folder))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--blender", default="")
    parser.add_argument("--positions-script", required=True)
    options, rest = parser.parse_known_args()
    QUORVEL, SAMPLE, POSITIONS = options.quorvel, options.sample, options.positions_script
    BLENDER = options.blender
    if not BLENDER or not os.path.exists(BLENDER):
        print("SKIP: Blender is not installed (package blender, scripts/packages/export.txt)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
