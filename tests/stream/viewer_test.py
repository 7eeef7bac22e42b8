"""The viewer in real headless Chromium against quorvel serve: the page connects, shows the
frame number, the bodies in view and the space, draws the bodies where they are in both views,
and connects again by itself when the server is restarted."""
import argparse
import io
import json
import os
import subprocess
import sys

import recordings
import serving
from headless_chromium import Chromium, find_chromium

SKIP = 77
WIDTH, HEIGHT = 1280, 600
# The joint colours of viewer/skeleton.js.
STATE_COLOURS = {"Tracked": (0x4C, 0xD6, 0x89), "Inferred": (0xF2, 0xC1, 0x4E),
                 "Not Tracked": (0xE0, 0x5D, 0x5D), "Unknown": (0x9A, 0xA5, 0xB1)}


def chromium_package_installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "chromium"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "install ok installed" in result.stdout


def last_document(quorvel, arguments):
    return json.loads(serving.track(quorvel, ["--ndjson", *arguments]).splitlines()[-1])


def near_colours(image, point, reach=3):
    x, y = round(point["x"]), round(point["y"])
    return {image.getpixel((i, j))[:3]
            for i in range(max(0, x - reach), min(image.width, x + reach + 1))
            for j in range(max(0, y - reach), min(image.height, y + reach + 1))}


def check_drawing(checks, browser, image, document, label):
    """Each joint's dot, in its state's colour, where the page says the joint is; and nothing of
    that colour where no joint is."""
    def project(view, location):
        return json.loads(browser.evaluate(
            f"JSON.stringify(quorvelViewer.project({json.dumps(view)}, {json.dumps(location)}))"))
    for view in ["front", "top"]:
        for number, body in enumerate(document["bodies"]):
            for joint in ["Head", "SpineMid", "SpineBase", "HandLeft", "FootRight"]:
                state = body["joints"][joint]["state"]
                point = project(view, body["joints"][joint]["location"])
                inside = 0 <= point["x"] < image.width and 0 <= point["y"] < image.height
                colours = near_colours(image, point, 2) if inside else set()
                checks.check(STATE_COLOURS[state] in colours,
                             f"{label}: body {number} {joint} ({state}) is drawn in the {view} "
                             f"view at ({point['x']:.0f}, {point['y']:.0f})")
        head = dict(document["bodies"][0]["joints"]["Head"]["location"])
        head["y"] += 0.6
        head["z"] += 0.6 if view == "top" else 0
        empty = project(view, head)
        checks.check(not near_colours(image, empty, 4) & set(STATE_COLOURS.values()),
                     f"{label}: no joint drawn in the {view} view where there is none")


def check_layout(checks, browser, label):
    """Both views side by side, whole inside the viewport, their pixels matching their size."""
    layout = json.loads(browser.evaluate(
        "JSON.stringify({viewport: [innerWidth, innerHeight], views: ['front', 'top'].map(id => {"
        " const canvas = document.getElementById(id), box = canvas.getBoundingClientRect();"
        " return {left: box.left, top: box.top, right: box.right, bottom: box.bottom,"
        " pixels: [canvas.width, canvas.height]}; })})"))
    width, height = layout["viewport"]
    front, top = layout["views"]
    for name, box in [("front", front), ("top", top)]:
        checks.check(0 <= box["left"] and box["right"] <= width and
                     0 <= box["top"] and box["bottom"] <= height and box["right"] > box["left"],
                     f"{label}: the {name} view lies whole inside the {width}x{height} viewport "
                     f"({box})")
        checks.check(box["pixels"] == [round(box["right"] - box["left"]),
                                       round(box["bottom"] - box["top"])],
                     f"{label}: the {name} canvas has as many pixels as it is shown at ({box})")
    checks.check(front["right"] <= top["left"] and front["top"] == top["top"],
                 f"{label}: the top view sits right of the front view, level with it "
                 f"({front}, {top})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--screenshot", help="also save the first screenshot here")
    options = parser.parse_args()

    executable = find_chromium()
    if executable is None:
        if os.environ.get("CI") or chromium_package_installed():
            print("FAIL chromium is not to be found, though the viewer test needs it")
            return 1
        print("chromium is not installed (Debian package chromium): viewer test skipped")
        return SKIP
    from PIL import Image

    checks = serving.Checks()
    folder = serving.remove_later(serving.temp_folder("quorvel-viewer-"))
    first = recordings.write(os.path.join(folder, "two.jsonl"), recordings.walking(90, people=2))
    second = recordings.write(os.path.join(folder, "one.jsonl"), recordings.walking(150))
    settings = ["--world"]
    expected = last_document(options.quorvel, ["--recording", first, *settings])

    server = serving.Serve(options.quorvel, ["--recording", first, *settings,
                                             "--wait-clients", "1"])
    browser = Chromium(executable, WIDTH, HEIGHT)
    try:
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=(
            "window.__errors = [];"
            "addEventListener('error', e => __errors.push(String(e.message)));"
            "addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));"))
        browser.navigate(server.url("/"))
        shown = browser.wait_for("document.getElementById('frame').textContent",
                                 str(expected["frame"]))
        checks.check(shown == str(expected["frame"]),
                     f"#frame shows the last frame {expected['frame']} ({shown})")
        checks.check(browser.evaluate("document.getElementById('bodies').textContent") ==
                     str(len(expected["bodies"])), "#bodies counts the bodies in view")
        checks.check(browser.evaluate("document.getElementById('space').textContent") == "world",
                     "the page knows the documents are in world space")
        rate = browser.evaluate("document.getElementById('rate').textContent")
        checks.check(rate is not None and float(rate) >= 0, f"#rate shows a rate ({rate})")
        checks.check(server.wait(30) == 0, "serve ends after its recording")
        # What was drawn last stays when the stream has ended.
        browser.wait_for("document.getElementById('status').dataset.state", "waiting", 10)
        png = browser.screenshot()
        if options.screenshot:
            with open(options.screenshot, "wb") as out:
                out.write(png)
        image = Image.open(io.BytesIO(png)).convert("RGB")
        checks.check(image.size == (WIDTH, HEIGHT), f"screenshot size {image.size}")
        check_drawing(checks, browser, image, expected, "first server")
        check_layout(checks, browser, f"{WIDTH}x{HEIGHT}")
        # A smaller, taller window: both views still side by side and whole, drawn anew at
        # their new size.
        browser.resize(1200, 800)
        browser.wait_for("document.getElementById('front').width === "
                         "Math.round(document.getElementById('front').getBoundingClientRect()"
                         ".width)", True, 10)
        browser.call("Runtime.evaluate", awaitPromise=True, expression=(
            "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))"))
        check_layout(checks, browser, "1200x800")
        image = Image.open(io.BytesIO(browser.screenshot())).convert("RGB")
        checks.check(image.size == (1200, 800), f"screenshot size at 1200x800 {image.size}")
        check_drawing(checks, browser, image, expected, "1200x800")
        browser.resize(WIDTH, HEIGHT)
        # Between its attempts (each of which says "connecting" while it lasts). The text is
        # read in the same evaluation that finds it retrying: read again afterwards, it may
        # already belong to the next attempt.
        status = browser.wait_for(
            "(text => text.startsWith('closed, retrying') ? 'closed, retrying' : text)"
            "(document.getElementById('status').textContent)", "closed, retrying", 10)
        checks.check(status == "closed, retrying", f"#status says it retries ({status})")

        # A new server on the same port: the page finds it by itself.
        expected = last_document(options.quorvel, ["--recording", second])
        server = serving.Serve(options.quorvel, ["--recording", second, "--wait-clients", "1"],
                               port=server.port)
        shown = browser.wait_for("document.getElementById('frame').textContent",
                                 str(expected["frame"]), timeout=40)
        checks.check(shown == str(expected["frame"]),
                     f"after the restart #frame shows {expected['frame']} ({shown})")
        space = browser.wait_for("document.getElementById('space').textContent", "camera", 10)
        checks.check(space == "camera", f"and the new server's space ({space})")
        checks.check(server.wait(30) == 0, "the second serve ends after its recording")
        image = Image.open(io.BytesIO(browser.screenshot())).convert("RGB")
        check_drawing(checks, browser, image, expected, "restarted server")
        errors = browser.evaluate("window.__errors || []")
        checks.check(not errors, f"no script errors ({errors})")
    finally:
        browser.close()
        server.stop()
    return checks.finish("viewer")


if __name__ == "__main__":
    sys.exit(main())
