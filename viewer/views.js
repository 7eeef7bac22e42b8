// The front view (x across, y up) and the top view (x across, z away from the sensor) of the
// bodies of one document, each on its canvas, both at the scale that fits the space seen so far
// (see bounds.js).
import { BODY_COLOURS, BONES, HAND_COLOURS, STATE_COLOURS, locationOf } from "./skeleton.js";

const GRID_METRES = 0.5;
const AXES = { front: ["x", "y"], top: ["x", "z"] };

export function createView(canvas, name, bounds) {
  const context = canvas.getContext("2d");
  const [horizontal, vertical] = AXES[name];

  const centre = () => {
    const [left, right] = bounds.range(horizontal);
    const [bottom, top] = bounds.range(vertical);
    return { h: (left + right) / 2, v: (bottom + top) / 2 };
  };
  const pixelsPerMetre = () => bounds.scale(canvas.clientWidth, canvas.clientHeight);

  // Canvas pixels (CSS units) of a point in metres.
  const toCanvas = (point) => {
    const middle = centre();
    const scale = pixelsPerMetre();
    return {
      x: canvas.clientWidth / 2 + (point[horizontal] - middle.h) * scale,
      y: canvas.clientHeight / 2 - (point[vertical] - middle.v) * scale,
    };
  };

  const fitToScreen = () => {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * ratio);
    const height = Math.round(canvas.clientHeight * ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
  };

  const line = (from, to, colour, width, dash = []) => {
    context.beginPath();
    context.setLineDash(dash);
    context.strokeStyle = colour;
    context.lineWidth = width;
    context.moveTo(from.x, from.y);
    context.lineTo(to.x, to.y);
    context.stroke();
    context.setLineDash([]);
  };

  // Metre lines; in world space the floor: y = 0 in front, the whole plane from the top.
  const drawGround = () => {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const world = bounds.world;
    const middle = centre();
    const across = width / 2 / pixelsPerMetre();
    const up = height / 2 / pixelsPerMetre();
    const gridColour = world && name === "top" ? "#2c3a48" : "#222a35";
    const first = (from) => Math.ceil(from / GRID_METRES) * GRID_METRES;
    for (let h = first(middle.h - across); h <= middle.h + across; h += GRID_METRES) {
      const at = toCanvas({ [horizontal]: h, [vertical]: 0 }).x;
      line({ x: at, y: 0 }, { x: at, y: height }, Math.abs(h) < 1e-9 ? "#34404f" : gridColour, 1);
    }
    for (let v = first(middle.v - up); v <= middle.v + up; v += GRID_METRES) {
      const at = toCanvas({ [horizontal]: 0, [vertical]: v }).y;
      line({ x: 0, y: at }, { x: width, y: at }, Math.abs(v) < 1e-9 ? "#34404f" : gridColour, 1);
    }
    if (world && name === "front") {
      const floor = toCanvas({ [horizontal]: 0, [vertical]: 0 }).y;
      context.fillStyle = "rgba(90, 120, 150, 0.18)";
      context.fillRect(0, floor, width, height - floor);
      line({ x: 0, y: floor }, { x: width, y: floor }, "#6f8aa6", 2);
      context.fillStyle = "#7b8794";
      context.font = "12px system-ui, sans-serif";
      context.fillText("floor", 8, floor - 6);
    }
    context.fillStyle = "#7b8794";
    context.font = "12px system-ui, sans-serif";
    context.fillText(name === "front" ? "front" : "top: away from the sensor \u2191", 8, 16);
    context.fillText(`grid ${GRID_METRES} m`, width - 70, 16);
  };

  const drawBody = (body, index) => {
    const joints = body.joints || {};
    const colour = BODY_COLOURS[index % BODY_COLOURS.length];
    for (const [a, b] of BONES) {
      const from = locationOf(joints[a]);
      const to = locationOf(joints[b]);
      if (!from || !to) continue;
      const states = [joints[a].state, joints[b].state];
      const start = toCanvas(from);
      const end = toCanvas(to);
      if (states.every((state) => state === "Tracked")) {
        line(start, end, colour, 4);
      } else if (states.some((state) => state === "Not Tracked" || state === "Unknown")) {
        line(start, end, "#6b7280", 1.5, [4, 4]);
      } else {
        context.globalAlpha = 0.6;
        line(start, end, colour, 2);
        context.globalAlpha = 1;
      }
    }
    for (const joint of Object.values(joints)) {
      const at = locationOf(joint);
      if (!at) continue;
      const point = toCanvas(at);
      context.beginPath();
      context.fillStyle = STATE_COLOURS[joint.state] || STATE_COLOURS.Unknown;
      context.arc(point.x, point.y, 4, 0, 2 * Math.PI);
      context.fill();
    }
    const hands = body.hands || {};
    for (const [side, joint] of [["left", "HandLeft"], ["right", "HandRight"]]) {
      const ring = HAND_COLOURS[hands[side]];
      const at = locationOf(joints[joint]);
      if (!ring || !at) continue;
      const point = toCanvas(at);
      context.beginPath();
      context.strokeStyle = ring;
      context.lineWidth = 3;
      context.arc(point.x, point.y, 12, 0, 2 * Math.PI);
      context.stroke();
    }
    const head = locationOf(joints.Head);
    if (head) {
      const point = toCanvas(head);
      context.fillStyle = colour;
      context.font = "12px system-ui, sans-serif";
      context.fillText(`#${index + 1}`, point.x + 14, point.y - 10);
    }
  };

  // A sensor's bodies as it saw them: thin, faint bones in its colour (dashed where a joint is
  // not tracked) and small dots, over the fused people, so that where a sensor disagrees shows.
  const drawSensorBody = (body, colour) => {
    const joints = body.joints || {};
    for (const [a, b] of BONES) {
      const from = locationOf(joints[a]);
      const to = locationOf(joints[b]);
      if (!from || !to) continue;
      const tracked = joints[a].state === "Tracked" && joints[b].state === "Tracked";
      context.globalAlpha = tracked ? 0.75 : 0.45;
      line(toCanvas(from), toCanvas(to), colour, 1.25, tracked ? [] : [3, 3]);
    }
    context.globalAlpha = 0.75;
    context.fillStyle = colour;
    for (const joint of Object.values(joints)) {
      const at = locationOf(joint);
      if (!at) continue;
      const point = toCanvas(at);
      context.beginPath();
      context.arc(point.x, point.y, 1.5, 0, 2 * Math.PI);
      context.fill();
    }
    context.globalAlpha = 1;
  };

  // Where a sensor stands: its frustum (apex at the camera, out to a rectangle ahead of it),
  // a dot at the camera and its name.
  const drawSensorCamera = (sensor) => {
    const apex = toCanvas(sensor.camera.position);
    const corners = sensor.camera.corners.map(toCanvas);
    context.globalAlpha = 0.85;
    corners.forEach((corner, i) => {
      line(apex, corner, sensor.colour, 1.5);
      line(corner, corners[(i + 1) % corners.length], sensor.colour, 1.5);
    });
    context.globalAlpha = 1;
    context.beginPath();
    context.fillStyle = sensor.colour;
    context.arc(apex.x, apex.y, 5, 0, 2 * Math.PI);
    context.fill();
    context.font = "12px system-ui, sans-serif";
    context.fillText(sensor.name, apex.x + 8, apex.y - 8);
  };

  return {
    // Page coordinates of a point in metres, for tests and overlays.
    project(point) {
      const box = canvas.getBoundingClientRect();
      const at = toCanvas(point);
      return { x: box.left + at.x, y: box.top + at.y };
    },
    // sensors: sensorsOf() of the latest sensors' message, or none.
    draw(frameDocument, sensors = []) {
      fitToScreen();
      context.clearRect(0, 0, canvas.clientWidth, canvas.clientHeight);
      drawGround();
      for (const sensor of sensors) {
        if (sensor.camera) drawSensorCamera(sensor);
      }
      const bodies = (frameDocument && frameDocument.bodies) || [];
      bodies.forEach(drawBody);
      for (const sensor of sensors) {
        for (const body of sensor.bodies) drawSensorBody(body, sensor.colour);
      }
    },
  };
}
