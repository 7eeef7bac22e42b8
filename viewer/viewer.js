// The page: takes documents from the stream, shows the frame number, the bodies in view and
// the document rate, and draws the latest document in both views once per animation frame.
// With quorvel fuse, "show sensors" (or ?sensors=1 in the page's address) asks the stream for
// the sensors' view too and draws each sensor's camera and bodies with the fused people.
import { createBounds } from "./bounds.js";
import { connect, streamUrl } from "./connection.js";
import { isSensorsMessage, pointsOf, sensorsOf } from "./sensors.js";
import { createView } from "./views.js";

const RATE_WINDOW_MS = 1000;

const elements = {
  status: document.getElementById("status"),
  frame: document.getElementById("frame"),
  bodies: document.getElementById("bodies"),
  rate: document.getElementById("rate"),
  space: document.getElementById("space"),
  sensorsToggle: document.getElementById("sensors-toggle"),
  showSensors: document.getElementById("show-sensors"),
  sensors: document.getElementById("sensors"),
};
const bounds = createBounds();
const views = {
  front: createView(document.getElementById("front"), "front", bounds),
  top: createView(document.getElementById("top"), "top", bounds),
};

let latest = null;
let changed = true;
let arrivals = [];
let showSensors = new URLSearchParams(window.location.search).get("sensors") === "1";
let sensors = [];  // sensorsOf() the latest sensors' message, while shown
let sensorsFrame = null;
let stream = null;
elements.showSensors.checked = showSensors;

function setWorld(world) {
  bounds.setWorld(world);
  if (latest) bounds.include(latest);
  elements.space.textContent = world ? "world" : "camera";
  changed = true;
}

// The server says which space the locations are in; asked before each connection, since a
// restarted server may use other settings, and again once connected if the server was not up
// yet when first asked.
let settingsLoaded = false;
let settingsRetry = null;
async function loadSettings() {
  settingsLoaded = false;
  clearTimeout(settingsRetry);
  try {
    const response = await fetch("settings.json", { cache: "no-store" });
    if (response.ok) {
      const settings = await response.json();
      setWorld(Boolean(settings.world));
      // Only fuse has sensors to show.
      elements.sensorsToggle.hidden = !settings.sensors;
      settingsLoaded = true;
      // fuse knows the space once its reference sensor has published: asked again until then.
      if (settings.fused && settings.world === undefined) {
        settingsRetry = setTimeout(loadSettings, 2000);
      }
    }
  } catch (error) {
    // Kept as it was: the stream itself still works.
  }
}

function setShowSensors(value) {
  if (value === showSensors) return;
  showSensors = value;
  elements.showSensors.checked = value;
  sensors = [];
  sensorsFrame = null;
  elements.sensors.textContent = "";
  // Fitted afresh to what is shown now.
  bounds.reset();
  if (latest) bounds.include(latest);
  changed = true;
  if (stream) stream.reopen();
}

function onSensors(message) {
  if (!showSensors) return;
  sensors = sensorsOf(message);
  sensorsFrame = message.frame;
  bounds.includePoints(pointsOf(sensors));
  const placed = sensors.filter((sensor) => sensor.placed).length;
  elements.sensors.textContent = `${placed} of ${sensors.length} placed`;
  changed = true;
}

function onDocument(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return;
  }
  if (isSensorsMessage(parsed)) {
    onSensors(parsed);
    return;
  }
  latest = parsed;
  bounds.include(parsed);
  changed = true;
  arrivals.push(performance.now());
  elements.frame.textContent = String(parsed.frame);
  elements.bodies.textContent = String((parsed.bodies || []).length);
}

function onStatus(state, retryMs) {
  elements.status.dataset.state = state;
  elements.status.textContent =
    state === "waiting" ? `closed, retrying in ${(retryMs / 1000).toFixed(1)} s` : state;
}

function showRate() {
  const now = performance.now();
  arrivals = arrivals.filter((at) => now - at <= RATE_WINDOW_MS);
  elements.rate.textContent = (arrivals.length * 1000 / RATE_WINDOW_MS).toFixed(1);
}

function draw() {
  if (changed) {
    changed = false;
    views.front.draw(latest, sensors);
    views.top.draw(latest, sensors);
  }
  requestAnimationFrame(draw);
}

window.quorvelViewer = {
  project: (view, point) => views[view].project(point),
  latest: () => latest,
  // The sensors drawn now: each one's name, state, colour, camera and bodies.
  sensors: () => ({ frame: sensorsFrame, sensors }),
};

// The canvases follow the window's size (style.css); drawn again at their new size.
const resized = new ResizeObserver(() => { changed = true; });
resized.observe(document.getElementById("front"));
resized.observe(document.getElementById("top"));

elements.showSensors.addEventListener("change", () => setShowSensors(elements.showSensors.checked));

setInterval(showRate, 250);
requestAnimationFrame(draw);
stream = connect(() => streamUrl(window.location, { sensors: showSensors }), {
  onDocument,
  onStatus,
  beforeOpen: loadSettings,
  onOpen: () => settingsLoaded || loadSettings(),
});
