"""quorvel record: what it writes replays to the very documents of what it read, and it ends
its file cleanly however it is stopped. Runs the Linux build's quorvel, or with --wine the
Windows build's quorvel.exe under Wine, over the simulated runtime beside it."""
import argparse
import glob
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

QUORVEL = None
WINE = None  # the Windows build: quorvel.exe is run through this
WINE_ARGUMENT = "--wine" in sys.argv  # known before the tests are defined
SETTINGS = [[], ["--tpose"], ["--no-mirror"], ["--world"], ["--tpose", "--no-mirror"],
            ["--tpose", "--world"], ["--no-mirror", "--world"], ["--tpose", "--no-mirror", "--world"]]


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    if WINE:
        # Without it, the Windows build loads the vendor's runtime; a file name alone is found
        # beside the program.
        env["QUORVEL_RUNTIME"] = "quorvel_sim.dll"
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def command(arguments):
    return ([WINE] if WINE else []) + [QUORVEL] + arguments


def run(arguments, **kwargs):
    return subprocess.run(command(arguments), capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL, **kwargs)


def being_written(path):
    """The file that holds the frames while the recording runs: on Windows one beside path."""
    if not WINE:
        return path
    partial = glob.glob(glob.escape(path) + ".partial-*")
    return partial[0] if partial else path + ".partial-"


def limit_file_size(limit):
    def limit_it():
        # Ignored across exec, so that Wine (which leaves it alone) gets a write error too.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_it


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lines_of(path):
    return read(path).split(b"\n")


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
        # Under Wine a whole default session takes seconds to play, not a fraction of one: two
        # settings there (the Windows job compares three more with the Linux build's).
        for setting in [SETTINGS[0], SETTINGS[-1]] if WINE else SETTINGS:
            with self.subTest(setting=" ".join(setting) or "defaults"):
                # Into files: through a pipe, Wine writes documents many times slower.
                documents = {}
                for name, source in (("direct", ["--stepped"]), ("replayed", ["--recording", recording])):
                    documents[name] = os.path.join(self.dir, name + ".json")
                    result = run(["track"] + source + setting + ["--output", documents[name]],
                                 env=environment())
                    self.assertEqual(result.returncode, 0, result.stderr)
                direct = read(documents["direct"])
                self.assertGreater(len(direct), 1_000_000)
                self.assertEqual(direct, read(documents["replayed"]))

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
        with open(path, "wb") as f:
            f.write(b"what was there\n")
        process = subprocess.Popen(command(["record", "--output", path]), env=environment(),
                                   stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Wait for a few whole frames to arrive, then interrupt.
        while True:
            try:
                if os.path.getsize(being_written(path)) > 20000:
                    break
            except FileNotFoundError:
                pass
            self.assertIsNone(process.poll())
            os.sched_yield()
        if WINE:
            # Written beside: the file that was there stays whole until the recording ends.
            self.assertEqual(read(path), b"what was there\n")
        # Under Wine the signal reaches the program as the console's Ctrl-C event.
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertIn(b"(interrupted)", stderr)
        self.assertEqual(glob.glob(glob.escape(path) + ".partial-*"), [])
        data = read(path)
        self.assertTrue(data.endswith(b"\n"))
        for line in data.splitlines():
            json.loads(line)
        replay = run(["track", "--recording", path], env=environment())
        self.assertEqual(replay.returncode, 0, replay.stderr)

    @unittest.skipIf(WINE_ARGUMENT, "Windows writes beside the file, which /dev/full cannot have")
    def test_a_full_disk_is_an_error(self):
        result = run(["record", "--output", "/dev/full"], env=environment(QUORVEL_SIM_PACING="stepped"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quorvel: cannot write /dev/full: No space left on device", result.stderr)

    def test_a_file_size_limit_keeps_every_whole_line_written_before(self):
        path = os.path.join(self.dir, "limited.jsonl")
        limit = 200_000
        result = run(["record", "--output", path], env=environment(QUORVEL_SIM_PACING="stepped"),
                     preexec_fn=limit_file_size(limit))
        self.assertEqual(result.returncode, 1, result.stderr)
        # Windows says it in its own words (Wine's depend on its version).
        reason = b"" if WINE else b"File too large"
        self.assertIn(b"quorvel: cannot write " + path.encode() + b": " + reason, result.stderr)
        # Not lost on Windows either: what was written beside is put in the file's place.
        self.assertEqual(glob.glob(glob.escape(path) + ".partial-*"), [])
        data = read(path)
        whole = data.count(b"\n")
        self.assertIn(b"(%d frames were written whole)" % whole, result.stderr)
        self.assertTrue(data.endswith(b"\n"))
        self.assertGreater(whole, 50)
        self.assertLessEqual(len(data), limit)
        # Exactly the first frames of the full recording.
        full = read(self.record_default_session())
        self.assertTrue(full.startswith(data))

    def test_a_closed_output_is_an_error(self):
        process = subprocess.Popen(command(["record"]), env=environment(QUORVEL_SIM_PACING="stepped"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.read(100)
        process.stdout.close()
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1)
        reason = b"" if WINE else b"Broken pipe"
        self.assertIn(b"quorvel: cannot write standard output: " + reason, stderr)
        self.assertRegex(stderr, rb"\((\d+) frames were written whole\)")

    def test_a_runtime_that_cannot_be_loaded_is_named(self):
        result = run(["record", "--frames", "1"], env=environment(QUORVEL_RUNTIME="/nonexistent/runtime.so"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quorvel: cannot load the sensor runtime /nonexistent/runtime.so: ", result.stderr)

    @unittest.skipUnless(WINE_ARGUMENT, "on POSIX the output is the file itself")
    def test_a_runtime_that_fails_at_once_leaves_the_file_that_was_there(self):
        path = os.path.join(self.dir, "kept.jsonl")
        with open(path, "wb") as f:
            f.write(b"what was there\n")
        missing = os.path.join(self.dir, "missing.jsonl")
        result = run(["record", "--output", path], env=environment(QUORVEL_SIM_RECORDING=missing))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"quorvel: GetDefaultKinectSensor failed (0x80004005)", result.stderr)
        self.assertEqual(read(path), b"what was there\n")
        self.assertEqual(glob.glob(glob.escape(path) + ".partial-*"), [])

    @unittest.skipUnless(WINE_ARGUMENT, "the vendor runtime is the default on Windows only")
    def test_the_vendor_runtime_is_the_default_on_windows(self):
        result = run(["record", "--frames", "1"], env=environment(QUORVEL_RUNTIME=None))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"quorvel: cannot load the sensor runtime Kinect20.dll: ", result.stderr)

    def test_bad_limits_are_usage_errors(self):
        for arguments in (["--frames", "0"], ["--seconds", "-1"], ["--frames", "3", "--seconds", "1"]):
            with self.subTest(arguments=arguments):
                result = run(["record"] + arguments, env=environment())
                self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--wine", help="run quorvel.exe through this Wine")
    options, rest = parser.parse_known_args()
    QUORVEL = options.quorvel
    WINE = options.wine
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
