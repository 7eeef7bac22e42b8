"""quorvel track --smooth: smoothed documents stay valid against the schema in every setting,
differ from the delivered ones only in location numbers, are the same on every replay and
for every output, and bad filter parameters are a usage error that names them."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema

QUORVEL = SCHEMA = SAMPLE = None
SETTINGS = [[], ["--tpose"], ["--no-mirror"], ["--world"], ["--tpose", "--no-mirror"],
            ["--tpose", "--world"], ["--no-mirror", "--world"], ["--tpose", "--no-mirror", "--world"]]
FILTERS = ["one-euro", "one-euro:2,0.5,1.5", "holt", "holt:aggressive", "holt:0.6,0.2,0.4,0.03,0.02"]


def environment():
    return {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}


def track(arguments):
    result = subprocess.run([QUORVEL, "track"] + arguments, capture_output=True, timeout=120,
                            env=environment())
    return result


def without_locations(document):
    for body in document["bodies"]:
        for joint in body["joints"].values():
            joint["location"] = None
    return document


class SmoothedDocumentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA) as f:
            cls.validator = jsonschema.Draft202012Validator(json.load(f))

    def test_valid_in_every_setting_and_only_locations_change(self):
        for source in (["--recording", SAMPLE], ["--stepped", "--frames", "200"]):
            for setting in SETTINGS:
                for smooth in FILTERS[::2] if setting else FILTERS:
                    with self.subTest(source=source[0], setting=setting, smooth=smooth):
                        plain = track(source + setting + ["--ndjson"])
                        smoothed = track(source + setting + ["--ndjson", "--smooth", smooth])
                        self.assertEqual(smoothed.returncode, 0, smoothed.stderr)
                        plain_lines = plain.stdout.splitlines()
                        smoothed_lines = smoothed.stdout.splitlines()
                        self.assertEqual(len(plain_lines), len(smoothed_lines))
                        changed = 0
                        for a, b in zip(plain_lines, smoothed_lines):
                            document = json.loads(b)
                            self.validator.validate(document)
                            changed += a != b
                            self.assertEqual(without_locations(json.loads(a)), without_locations(document))
                        if smooth != "holt:none":
                            self.assertGreater(changed, len(plain_lines) // 2)

    def test_the_same_on_every_replay_and_every_output(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "smoothed.json")
            first = track(["--recording", SAMPLE, "--smooth", "one-euro"])
            second = track(["--recording", SAMPLE, "--smooth", "one-euro", "--output", path])
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(second.returncode, 0, second.stderr)
            with open(path, "rb") as f:
                self.assertEqual(first.stdout, f.read())
            # And smoothing did change the documents.
            self.assertNotEqual(first.stdout, track(["--recording", SAMPLE]).stdout)

    def test_bad_parameters_are_usage_errors(self):
        cases = {
            "holt:1.5,0.5,0.5,0.05,0.04": "--smooth: holt: smoothing must be at least 0 and below 1, got 1.5",
            "one-euro:0,1,1": "--smooth: one-euro: mincutoff must be greater than 0 Hz, got 0",
            "kalman": "--smooth: unknown filter 'kalman' (one-euro or holt)",
        }
        for smooth, message in cases.items():
            with self.subTest(smooth=smooth):
                result = track(["--recording", SAMPLE, "--smooth", smooth])
                self.assertEqual(result.returncode, 2)
                self.assertIn(message.encode(), result.stderr)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--sample", required=True)
    options, rest = parser.parse_known_args()
    QUORVEL, SCHEMA, SAMPLE = options.quorvel, options.schema, options.sample
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
