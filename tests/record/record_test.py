"""quorvel record: what it writes replays to the very documents of what it read, and it ends
its file cleanly however it is stopped."""
import argparse
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

QUORVEL = None
SETTINGS = [[], ["--tpose"], ["--no-mirror"], ["--world"], ["--tpose", "--no-mirror"],
            ["--tpose", "--world"], ["--no-mirror", "--world"], ["--tpose", "--no-mirror", "--world"]]


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    env.update(extra)
    return env


def run(arguments, **kwargs):
    return subprocess.run([QUORVEL] + arguments, capture_output=True, timeout=120, **kwargs)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


class RecordTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def record_default_session(self):
        path = os.path.join(self.dir, "session.jsonl")
        result = run(["record", "--output", path], env=environment(QUORVEL_SIM_PACING="stepped"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"quorvel: recorded 600 frames to " + path.encode(), result.stderr)
        return path

    def test_replaying_the_recording_gives_the_default_sessions_documents_in_every_setting(self):
        recording = self.record_default_session()
        for setting in SETTINGS:
            with self.subTest(setting=" ".join(setting) or "defaults"):
                direct = run(["track", "--stepped"] + setting, env=environment())
                replayed = run(["track", "--recording", recording] + setting, env=environment())
                self.assertEqual(direct.returncode, 0, direct.stderr)
                self.assertEqual(replayed.returncode, 0, replayed.stderr)
                self.assertGreater(len(direct.stdout), 1_000_000)
                self.assertEqual(direct.stdout, replayed.stdout)

    def test_real_time_recording_keeps_the_frame_times(self):
        path = os.path.join(self.dir, "live.jsonl")
        result = run(["record", "--seconds", "1", "--output", path], env=environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        frames = [json.loads(line) for line in lines_of(path) if line]
        self.assertGreater(len(frames), 10)
        times = [f["t"] for f in frames]
        self.assertEqual(times[0], 0)
        # The default session's frames are 1/30 s apart; a skipped frame makes a gap of two.
        steps = [b - a for a, b in zip(times, times[1:])]
        for step in steps:
            self.assertAlmostEqual(step / 33.3333, round(step / 33.3333), delta=0.01)
            self.assertGreaterEqual(round(step / 33.3333), 1)

    def test_ctrl_c_ends_the_file_cleanly(self):
        path = os.path.join(self.dir, "stopped.jsonl")
        process = subprocess.Popen([QUORVEL, "record", "--output", path], env=environment(),
                                   stderr=subprocess.PIPE)
        # Wait for a few whole frames to arrive, then interrupt.
        while True:
            try:
                if os.path.getsize(path) > 20000:
                    break
            except FileNotFoundError:
                pass
            self.assertIsNone(process.poll())
            os.sched_yield()
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn(b"(interrupted)", stderr)
        data = open(path, "rb").read()
        self.assertTrue(data.endswith(b"\n"))
        for line in data.splitlines():
            json.loads(line)
        replay = run(["track", "--recording", path], env=environment())
        self.assertEqual(replay.returncode, 0, replay.stderr)

    def test_a_full_disk_is_an_error(self):
        result = run(["record", "--output", "/dev/full"], env=environment(QUORVEL_SIM_PACING="stepped"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quorvel: cannot write /dev/full: No space left on device", result.stderr)

    def test_a_file_size_limit_keeps_every_whole_line_written_before(self):
        path = os.path.join(self.dir, "limited.jsonl")
        limit = 200_000

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = run(["record", "--output", path], env=environment(QUORVEL_SIM_PACING="stepped"),
                     preexec_fn=limit_file_size)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"quorvel: cannot write " + path.encode() + b": File too large", result.stderr)
        data = open(path, "rb").read()
        whole = data.count(b"\n")
        self.assertIn(b"(%d frames were written whole)" % whole, result.stderr)
        self.assertTrue(data.endswith(b"\n"))
        self.assertGreater(whole, 50)
        self.assertLessEqual(len(data), limit)
        # Exactly the first frames of the full recording.
        full = open(self.record_default_session(), "rb").read()
        self.assertTrue(full.startswith(data))

    def test_a_closed_output_is_an_error(self):
        process = subprocess.Popen([QUORVEL, "record"], env=environment(QUORVEL_SIM_PACING="stepped"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.read(100)
        process.stdout.close()
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1)
        self.assertIn(b"quorvel: cannot write standard output: Broken pipe", stderr)

    def test_a_runtime_that_cannot_be_loaded_is_named(self):
        result = run(["record", "--frames", "1"], env=environment(QUORVEL_RUNTIME="/nonexistent/runtime.so"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quorvel: cannot load the sensor runtime /nonexistent/runtime.so: ", result.stderr)

    def test_bad_limits_are_usage_errors(self):
        for arguments in (["--frames", "0"], ["--seconds", "-1"], ["--frames", "3", "--seconds", "1"]):
            with self.subTest(arguments=arguments):
                result = run(["record"] + arguments, env=environment())
                self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    options, rest = parser.parse_known_args()
    QUORVEL = options.quorvel
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
