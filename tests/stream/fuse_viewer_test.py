"""The viewer of quorvel fuse in real headless Chromium: a simulated rig of three sensors, each
played by its own `quorvel track --mqtt` through a real mosquitto broker on loopback, fused by
`quorvel fuse --serve` (started from the rig's true calibration, which it refines). The
documents-only stream stays as it is (schema-valid documents and nothing else); a client of
/stream?sensors=1 gets, beside the same documents, each moment's sensors' message; the page's
"show sensors" control asks for it and draws every sensor where the rig put it (its camera and
name in both views) and the bodies it sees."""
import argparse
import io
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import jsonschema
import websocket

import recordings
import serving
from headless_chromium import Chromium, find_chromium
from viewer_test import SKIP, check_layout, chromium_package_installed

BROKER = "/usr/sbin/mosquitto"
SENSORS = ["s1", "s2", "s3"]
SERVING = re.compile(r"serving the fused documents on http://(127\.0\.0\.1):(\d+)/")
BASIS = re.compile(r"basis set \(meters\) - X: (-?[\d.]+), Z: (-?[\d.]+)")
# viewer/skeleton.js: SENSOR_COLOURS, by the sensor's place in fuse's list.
SENSOR_COLOURS = [(0xFF, 0x8A, 0x50), (0x4D, 0xD0, 0xE1), (0xE5, 0x7C, 0xF0)]
# The reference's camera is placed by its basis alone: exactly where the rig put it. The others
# go through fuse's calibration, which the test checks them against exactly; fuse refines the
# true calibration it starts from with the bodies of sensors played live, whose frames meet by
# arrival up to a frame apart, which may turn it by a few degrees: how far it is from the rig's
# truth is printed, not checked.


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Mosquitto:
    """A broker of its own on a free loopback port, stopped by its pid."""

    def __init__(self, folder):
        self.port = free_port()
        config = os.path.join(folder, "mosquitto.conf")
        with open(config, "w") as out:
            out.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                      "persistence false\nset_tcp_nodelay true\nlog_dest none\n")
        self.process = subprocess.Popen([BROKER, "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.02)
        self.stop()
        raise RuntimeError("mosquitto did not start")

    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class Process:
    """A quorvel command in the background, what it says collected (its documents go nowhere,
    so the library's lines come on standard output); always ended."""

    def __init__(self, arguments):
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def wait_for(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in list(self.lines):
                found = pattern.search(line)
                if found:
                    return found
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        raise RuntimeError(f"no line matching {pattern.pattern!r}:\n" + self.stderr())

    def stderr(self):
        return "".join(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.reader.join(5)


class StreamClient:
    """Every message of one WebSocket stream, gathered on a thread."""

    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.messages = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                text = self.socket.recv()
                if not text:
                    break
                self.messages.append(text)
        except (websocket.WebSocketException, OSError):
            pass

    def close(self):
        try:
            self.socket.close()
        except (websocket.WebSocketException, OSError):
            pass
        self.thread.join(5)


def matrix(rows):
    return [[float(v) for v in row] for row in rows]


def transpose(m):
    return [[m[j][i] for j in range(3)] for i in range(3)]


def times(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def minus(a, b):
    return [x - y for x, y in zip(a, b)]


def true_cameras(truth, basis0):
    """Each sensor's camera in the reference's documents (camera space, mirrored as delivered,
    measured from the reference run's basis): position and the way it looks."""
    reference = truth["sensors"][0]["worldFromCamera"]
    r0, t0 = matrix(reference["rotation"]), [float(v) for v in reference["translation"]]
    cameras = {}
    for sensor in truth["sensors"]:
        pose = sensor["worldFromCamera"]
        rs, ts = matrix(pose["rotation"]), [float(v) for v in pose["translation"]]
        position = minus(times(transpose(r0), minus(ts, t0)), [basis0[0], 0.0, basis0[1]])
        forward = times(transpose(r0), times(rs, [0.0, 0.0, 1.0]))
        cameras[sensor["name"]] = (position, forward)
    return cameras


def first_basis(recording):
    """The basis a run of this recording takes (mirrored, camera space): the first body's
    SpineBase, x and z."""
    with open(recording) as source:
        for text in source:
            for body in json.loads(text).get("bodies", []):
                if body.get("tracked", True) and "joints" in body:
                    return [body["joints"][0][0], body["joints"][0][2]]
    raise RuntimeError(f"{recording} has no body")


def true_calibration(truth, bases):
    """The calibration file of the rig's true poses: each sensor's documents into the
    reference's (camera to world to camera, each run's basis taken off and put back)."""
    reference = truth["sensors"][0]["worldFromCamera"]
    r0, t0 = matrix(reference["rotation"]), [float(v) for v in reference["translation"]]
    file = {"reference": truth["sensors"][0]["name"], "sensors": {}}
    for sensor in truth["sensors"][1:]:
        pose = sensor["worldFromCamera"]
        rs, ts = matrix(pose["rotation"]), [float(v) for v in pose["translation"]]
        rotation = [[sum(transpose(r0)[i][k] * rs[k][j] for k in range(3)) for j in range(3)]
                    for i in range(3)]
        basis_s, basis_0 = bases[sensor["name"]], bases[file["reference"]]
        translation = minus([a + b for a, b in zip(
            times(rotation, [basis_s[0], 0.0, basis_s[1]]), times(transpose(r0), minus(ts, t0)))],
            [basis_0[0], 0.0, basis_0[1]])
        file["sensors"][sensor["name"]] = {"rotation": rotation, "translation": translation,
                                           "rmseMm": 5.0, "frames": 300}
    return file


def angle_degrees(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    size = math.sqrt(sum(x * x for x in a)) * math.sqrt(sum(y * y for y in b))
    return math.degrees(math.acos(max(-1.0, min(1.0, dot / size))))


def near_colours(image, point, reach):
    x, y = round(point["x"]), round(point["y"])
    return {image.getpixel((i, j))[:3]
            for i in range(max(0, x - reach), min(image.width, x + reach + 1))
            for j in range(max(0, y - reach), min(image.height, y + reach + 1))}


def check_streams(checks, plain, side, schema):
    """/stream: documents only, each schema-valid; /stream?sensors=1: the same documents with a
    sensors' message of the same frame before each."""
    validator = jsonschema.Draft202012Validator(schema)
    plain_documents = [json.loads(text) for text in plain.messages]
    checks.check(len(plain_documents) > 30,
                 f"the documents-only client got the fused documents ({len(plain_documents)})")
    invalid = [d.get("frame") for d in plain_documents if not validator.is_valid(d)]
    checks.check(not invalid, f"every message of /stream is a valid document (not: {invalid[:5]})")
    side_messages = [json.loads(text) for text in side.messages]
    side_documents = [m for m in side_messages if "type" not in m]
    sensor_messages = [m for m in side_messages if m.get("type") == "sensors"]
    checks.check(len(sensor_messages) > 30,
                 f"the sensors' client got sensors' messages ({len(sensor_messages)})")
    checks.check(all(validator.is_valid(d) for d in side_documents),
                 "the documents of /stream?sensors=1 are valid documents")
    by_frame = {d["frame"]: json.dumps(d, sort_keys=True) for d in plain_documents}
    differing = [d["frame"] for d in side_documents
                 if d["frame"] in by_frame and by_frame[d["frame"]] != json.dumps(d, sort_keys=True)]
    checks.check(not differing and len(side_documents) > 30,
                 f"and the very documents of /stream ({len(side_documents)}; differing: "
                 f"{differing[:5]})")
    seen = set()
    unpaired = []
    for message in side_messages:
        if message.get("type") == "sensors":
            seen.add(message["frame"])
        elif message["frame"] not in seen:
            unpaired.append(message["frame"])
    checks.check(not unpaired,
                 f"each document comes after the sensors' message of its frame (not: {unpaired[:5]})")
    last = sensor_messages[-1] if sensor_messages else {"sensors": []}
    checks.check([s["name"] for s in last["sensors"]] == SENSORS and last.get("reference") == "s1",
                 f"a sensors' message lists the sensors, reference first ({last.get('reference')}, "
                 f"{[s['name'] for s in last['sensors']]})")


# A body whose joints mark the camera: Head at the camera itself, three joints one metre along
# its x, y and z axes (the SpineBase, the first joint, sets the run's basis away from them).
MARKS = {"origin": (3, (0.0, 0.0, 0.0)), "x": (24, (1.0, 0.0, 0.0)), "y": (22, (0.0, 1.0, 0.0)),
         "z": (21, (0.0, 0.0, 1.0))}
TILTED_FLOOR = (0.0, 0.966, 0.259, 1.1)


def check_camera_placement(checks, quorvel, broker, folder, settings):
    """One sensor alone (the reference, placed as it is) in the given settings: the camera
    fuse sends is where the library puts a joint at the camera, its axes towards the joints
    one metre along them."""
    marks = {(index, "joint"): [*at, 2] for index, at in MARKS.values()}
    path = recordings.write(os.path.join(folder, "marks.jsonl"), [
        recordings.frame([recordings.body(5, 0.4, -0.3, 2.5, overrides=marks)],
                         plane=TILTED_FLOOR) for _ in range(40)])
    label = " ".join(settings) or "camera space, mirrored"
    fuse = Process([quorvel, "fuse", "--mqtt", broker.url(), "--sensors", "a", "--serve", "0",
                    "--output", ""])
    client = None
    track = None
    try:
        found = fuse.wait_for(SERVING)
        fuse.wait_for(re.compile("fusing the sensors' documents"))
        client = StreamClient(f"ws://{found.group(1)}:{found.group(2)}/stream?sensors=1")
        track = Process([quorvel, "track", "--realtime", "--recording", path, "--mqtt",
                         broker.url(), "--sensor-id", "a", "--output", "", *settings])
        track.process.wait(60)
        deadline = time.monotonic() + 10
        placed = []
        while time.monotonic() < deadline and not placed:
            messages = [json.loads(text) for text in list(client.messages)]
            placed = [m["sensors"][0] for m in messages if m.get("type") == "sensors" and
                      m["sensors"] and "pose" in m["sensors"][0] and m["sensors"][0]["bodies"]]
            time.sleep(0.05)
        if not checks.check(placed, f"{label}: the sensor is placed, with its body"):
            return
        # The fused documents are in the reference's space, and the viewer is told which.
        with urllib.request.urlopen(
                f"http://{found.group(1)}:{found.group(2)}/settings.json", timeout=10) as reply:
            served = json.loads(reply.read())
        checks.check(served.get("fused") is True and served.get("world") is ("--world" in settings),
                     f"{label}: /settings.json says the reference's space ({served})")
        sensor = placed[-1]
        joints = sensor["bodies"][0]["joints"]
        at = {name: [joints[recordings.JOINTS[index]]["location"][a] for a in "xyz"]
              for name, (index, _) in MARKS.items()}
        position = sensor["pose"]["position"]
        error = math.dist(position, at["origin"])
        checks.check(error <= 0.002, f"{label}: the camera is where the library puts a joint at "
                     f"the camera ({position} against {at['origin']})")
        for column, axis in enumerate("xyz"):
            drawn = [row[column] for row in sensor["pose"]["rotation"]]
            angle = angle_degrees(drawn, minus(at[axis], at["origin"]))
            checks.check(angle <= 0.3, f"{label}: the camera's {axis} axis points to the joint "
                         f"a metre along it ({angle:.2f} degrees off)")
    finally:
        if client:
            client.close()
        for process in [track, fuse]:
            if process:
                process.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--screenshot", help="also save the screenshot with the sensors here")
    options = parser.parse_args()

    executable = find_chromium()
    if executable is None or not os.access(BROKER, os.X_OK):
        if os.environ.get("CI") or chromium_package_installed():
            print("FAIL chromium or mosquitto is not to be found, though this test needs them")
            return 1
        print("chromium or mosquitto is not installed: fused viewer test skipped")
        return SKIP
    from PIL import Image

    with open(options.schema) as source:
        schema = json.load(source)
    checks = serving.Checks()
    folder = serving.remove_later(serving.temp_folder("quorvel-fuse-viewer-"))
    rig = os.path.join(folder, "rig")
    made = subprocess.run([options.quorvel, "rig", "--sensors", str(len(SENSORS)), "--out", rig,
                           "--seconds", "12", "--people", "1", "--seed", "5"],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0:
        print("FAIL quorvel rig: " + made.stderr)
        return 1
    with open(os.path.join(rig, "truth.json")) as source:
        truth = json.load(source)

    # Fuse starts from the rig's true calibration: calibrating from the bodies is fuse's own
    # business (tests/fuse), and from sensors played live it takes long and goes astray on a
    # crowded or instrumented machine; here the sensors are placed at once and refined. (The
    # bases are those the runs take unless they drop their first frames.)
    bases = {name: first_basis(os.path.join(rig, name + ".jsonl")) for name in SENSORS}
    calibration = os.path.join(folder, "calibration.json")
    with open(calibration, "w") as out:
        json.dump(true_calibration(truth, bases), out)
    broker = Mosquitto(folder)
    processes = []
    browser = clients = None
    try:
        fuse = Process([options.quorvel, "fuse", "--mqtt", broker.url(), "--sensors",
                        ",".join(SENSORS), "--calibration", calibration, "--serve", "0",
                        "--output", ""])
        processes.append(fuse)
        found = fuse.wait_for(SERVING)
        base = f"http://{found.group(1)}:{found.group(2)}"
        stream = f"ws://{found.group(1)}:{found.group(2)}/stream"
        fuse.wait_for(re.compile("fusing the sensors' documents"))
        clients = [StreamClient(stream), StreamClient(stream + "?sensors=1")]

        browser = Chromium(executable, 1200, 800)
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=(
            "window.__errors = [];"
            "addEventListener('error', e => __errors.push(String(e.message)));"
            "addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));"))
        browser.navigate(base + "/")
        shown = browser.wait_for(
            "!document.getElementById('sensors-toggle').hidden && "
            "document.getElementById('status').dataset.state === 'live'", True, 20)
        checks.check(shown, "the page offers \"show sensors\" for fuse's stream")
        browser.evaluate("document.getElementById('show-sensors').click()")

        tracks = []
        for name in SENSORS:
            tracks.append(Process([options.quorvel, "track", "--realtime", "--recording",
                                   os.path.join(rig, name + ".jsonl"), "--mqtt", broker.url(),
                                   "--sensor-id", name, "--output", ""]))
        processes.extend(tracks)

        # Every sensor placed, with its camera, and bodies drawn from each.
        expression = ("(() => { const s = quorvelViewer.sensors().sensors;"
                      " return s.length === 3 && s.every(x => x.camera && x.bodies.length > 0); })()")
        placed = browser.wait_for(expression, True, 40)
        checks.check(placed, "the page shows three placed sensors with their bodies "
                     f"({browser.evaluate('JSON.stringify(quorvelViewer.sensors())')[:300]})")
        # Some seconds of play, the calibration being refined meanwhile.
        browser.wait_for("quorvelViewer.sensors().frame >= 90", True, 30)
        # Drawn while the sensors play: each camera in its colour in both views.
        browser.call("Runtime.evaluate", awaitPromise=True, expression=(
            "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))"))
        png = browser.screenshot()
        drawn = json.loads(browser.evaluate("JSON.stringify(quorvelViewer.sensors().sensors)"))
        if options.screenshot:
            with open(options.screenshot, "wb") as out:
                out.write(png)
        image = Image.open(io.BytesIO(png)).convert("RGB")
        checks.check([s["state"] for s in drawn] == ["reference", "calibrated", "calibrated"],
                     f"with their states ({[s['state'] for s in drawn]})")
        for index, sensor in enumerate(drawn):
            if not sensor["camera"]:
                continue
            for view in ["front", "top"]:
                point = json.loads(browser.evaluate(
                    f"JSON.stringify(quorvelViewer.project('{view}', "
                    f"{json.dumps(sensor['camera']['position'])}))"))
                inside = 0 <= point["x"] < image.width and 0 <= point["y"] < image.height
                colours = near_colours(image, point, 2) if inside else set()
                checks.check(SENSOR_COLOURS[index] in colours,
                             f"{sensor['name']}'s camera is drawn in its colour in the {view} "
                             f"view at ({point['x']:.0f}, {point['y']:.0f})")

        # The basis each run took (a crowded machine may drop a run's first frames, whose
        # first body then is a later one).
        bases = {name: [float(v) for v in track.wait_for(BASIS).groups()]
                 for name, track in zip(SENSORS, tracks)}
        cameras = true_cameras(truth, bases[SENSORS[0]])
        for track in tracks:
            track.stop()
        # What was drawn last stays once the sensors have stopped.
        time.sleep(0.3)
        state = json.loads(browser.evaluate("JSON.stringify({s: quorvelViewer.sensors(),"
                                            " latest: quorvelViewer.latest()})"))
        sensors = state["s"]["sensors"]
        fused = (state["latest"] or {}).get("bodies", [])
        with open(calibration) as source:
            saved = json.load(source)["sensors"]
        checks.check([s["name"] for s in sensors] == SENSORS,
                     f"the sensors in fuse's order ({[s['name'] for s in sensors]})")
        checks.check(browser.evaluate("document.getElementById('sensors').textContent") ==
                     "3 of 3 placed", "the page says how many are placed")
        for sensor in sensors:
            name = sensor["name"]
            if not sensor.get("camera"):
                checks.check(False, f"{name} has a camera")
                continue
            at = sensor["camera"]["position"]
            at = [at["x"], at["y"], at["z"]]
            corners = sensor["camera"]["corners"]
            looks = [sum(c[axis] for c in corners) / 4 for axis in "xyz"]
            looks = minus(looks, at)
            # Exactly where fuse's calibration puts the camera: its documents' origin is the
            # camera less the run's basis.
            rotation = matrix(saved[name]["rotation"]) if name in saved else \
                [[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]]
            translation = saved[name]["translation"] if name in saved else [0.0, 0.0, 0.0]
            camera = [v + t for v, t in zip(
                times(rotation, [-bases[name][0], 0.0, -bases[name][1]]), translation)]
            error = math.dist(at, camera)
            angle = angle_degrees(looks, times(rotation, [0.0, 0.0, 1.0]))
            checks.check(error <= 0.002 and angle <= 0.1,
                         f"{name}'s camera is where fuse's calibration puts it "
                         f"({error * 1000:.1f} mm, {angle:.2f} degrees off)")
            # And that is where the rig put it, give or take the calibration's error.
            position, forward = cameras[name]
            error = math.dist(at, position)
            angle = angle_degrees(looks, forward)
            print(f"{name}: camera {error * 1000:.0f} mm and {angle:.2f} degrees from the "
                  "rig's true pose", flush=True)
            if name == SENSORS[0]:
                checks.check(error <= 0.002 and angle <= 0.1,
                             f"{name}'s camera is where the rig put it ({error * 1000:.1f} mm, "
                             f"{angle:.2f} degrees off)")
            # Its bodies are in the reference frame: on a fused person.
            for body in sensor["bodies"]:
                base_joint = body["joints"]["SpineBase"]
                if base_joint["state"] != "Tracked":
                    continue
                here = base_joint["location"]
                nearest = min((math.dist([here[a] for a in "xyz"],
                                         [f["joints"]["SpineBase"]["location"][a] for a in "xyz"])
                               for f in fused), default=math.inf)
                checks.check(nearest <= 0.15, f"{name}'s body {body['id']} lies on a fused "
                             f"person ({nearest * 1000:.0f} mm from the nearest)")
        check_layout(checks, browser, "1200x800 with the sensors")

        # Asked no more: the page goes back to the documents-only stream and draws no sensor.
        browser.evaluate("document.getElementById('show-sensors').click()")
        hidden = browser.wait_for("quorvelViewer.sensors().sensors.length === 0 && "
                                  "document.getElementById('status').dataset.state === 'live'",
                                  True, 10)
        checks.check(hidden, "\"show sensors\" off: no sensors drawn, the stream live again")
        errors = browser.evaluate("window.__errors || []")
        checks.check(not errors, f"no script errors ({errors})")

        fuse.stop()
        for client in clients:
            client.close()
        check_streams(checks, clients[0], clients[1], schema)
        checks.check(fuse.stderr().count("calibration loaded") == 2,
                     "fuse started from the calibration file")

        # The camera placed in every setting of the sensor's documents.
        for settings in [[], ["--no-mirror"], ["--world"], ["--world", "--no-mirror"]]:
            check_camera_placement(checks, options.quorvel, broker, folder, settings)
    finally:
        if browser:
            browser.close()
        for client in clients or []:
            client.close()
        for process in processes:
            process.stop()
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return checks.finish("fused viewer")


if __name__ == "__main__":
    sys.exit(main())
