// The page: takes documents from the stream, shows the frame number, the bodies in view and
// the document rate, and draws the latest document in both views once per animation frame.
import { createBounds } from "./bounds.js";
import { connect, streamUrl } from "./connection.js";
import { createView } from "./views.js";

const RATE_WINDOW_MS = 1000;

const elements = {
  status: document.getElementById("status"),
  frame: document.getElementById("frame"),
  bodies: document.getElementById("bodies"),
  rate: document.getElementById("rate"),
  space: document.getElementById("space"),
};
const bounds = createBounds();
const views = {
  front: createView(document.getElementById("front"), "front", bounds),
  top: createView(document.getElementById("top"), "top", bounds),
};

let latest = null;
let changed = true;
let arrivals = [];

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
async function loadSettings() {
  settingsLoaded = false;
  try {
    const response = await fetch("settings.json", { cache: "no-store" });
    if (response.ok) {
      setWorld(Boolean((await response.json()).world));
      settingsLoaded = true;
    }
  } catch (error) {
    // Kept as it was: the stream itself still works.
  }
}

function onDocument(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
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
    views.front.draw(latest);
    views.top.draw(latest);
  }
  requestAnimationFrame(draw);
}

window.quorvelViewer = {
  project: (view, point) => views[view].project(point),
  latest: () => latest,
};

// The canvases follow the window's size (style.css); drawn again at their new size.
const resized = new ResizeObserver(() => { changed = true; });
resized.observe(document.getElementById("front"));
resized.observe(document.getElementById("top"));

setInterval(showRate, 250);
requestAnimationFrame(draw);
connect(streamUrl(window.location), {
  onDocument,
  onStatus,
  beforeOpen: loadSettings,
  onOpen: () => settingsLoaded || loadSettings(),
});
