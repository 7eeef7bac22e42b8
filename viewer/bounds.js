// The space the views show, in metres: a box that starts around the first body's place and only
// grows to take in every joint seen, so that nothing seen leaves the view and the picture does
// not zoom back and forth. A new run (the frame number going back) starts it afresh.
import { locationOf } from "./skeleton.js";

const MARGIN = 0.25;
const START = {
  camera: { x: [-1.5, 1.5], y: [-1.3, 0.9], z: [-1.5, 1.5] },
  world: { x: [-1.5, 1.5], y: [-0.1, 2.1], z: [-1.5, 1.5] },
};

export function createBounds() {
  let box = null;
  let lastFrame = null;
  let world = false;

  const reset = () => {
    const start = START[world ? "world" : "camera"];
    box = { x: [...start.x], y: [...start.y], z: [...start.z] };
  };
  reset();

  const includePoint = (at) => {
    for (const axis of ["x", "y", "z"]) {
      if (typeof at[axis] !== "number") return;
    }
    for (const axis of ["x", "y", "z"]) {
      box[axis][0] = Math.min(box[axis][0], at[axis] - MARGIN);
      box[axis][1] = Math.max(box[axis][1], at[axis] + MARGIN);
    }
  };

  return {
    setWorld(value) {
      if (value !== world) {
        world = value;
        reset();
      }
    },
    get world() {
      return world;
    },
    include(frameDocument) {
      if (lastFrame !== null && frameDocument.frame < lastFrame) reset();
      lastFrame = frameDocument.frame;
      for (const body of frameDocument.bodies || []) {
        for (const joint of Object.values(body.joints || {})) {
          const at = locationOf(joint);
          if (at) includePoint(at);
        }
      }
    },
    // Points in metres ({x, y, z}) that are to be in view too, e.g. where the sensors stand.
    includePoints(points) {
      for (const at of points) includePoint(at);
    },
    // Back to the start (the things shown changed).
    reset() {
      lastFrame = null;
      reset();
    },
    range(axis) {
      return box[axis];
    },
    // Pixels per metre that fit both views (front: x by y, top: x by z) into width by height.
    scale(width, height) {
      const across = box.x[1] - box.x[0];
      const up = Math.max(box.y[1] - box.y[0], box.z[1] - box.z[0]);
      return Math.min(width / across, height / up);
    },
  };
}
