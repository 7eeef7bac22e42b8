// The sensors' view of quorvel fuse (the {"type": "sensors"} messages of /stream?sensors=1):
// each sensor with its colour, and, once fuse has placed it in the reference frame, its
// camera's frustum and its bodies as it saw them, all in the fused documents' space.
import { FIELD_OF_VIEW, SENSOR_COLOURS, locationOf } from "./skeleton.js";

// How far out the frustum is drawn, in metres.
const FRUSTUM_DEPTH = 0.8;

export function isSensorsMessage(message) {
  return message !== null && typeof message === "object" && message.type === "sensors";
}

// The camera's point at (x, y, z) of its own space, in the reference frame.
function cameraPoint(pose, x, y, z) {
  const [p, r] = [pose.position, pose.rotation];
  return {
    x: p[0] + r[0][0] * x + r[0][1] * y + r[0][2] * z,
    y: p[1] + r[1][0] * x + r[1][1] * y + r[1][2] * z,
    z: p[2] + r[2][0] * x + r[2][1] * y + r[2][2] * z,
  };
}

function validPose(pose) {
  return pose && Array.isArray(pose.position) && pose.position.length === 3 &&
    pose.position.every((v) => typeof v === "number") && Array.isArray(pose.rotation) &&
    pose.rotation.length === 3 &&
    pose.rotation.every((row) => Array.isArray(row) && row.every((v) => typeof v === "number"));
}

// [{name, state, colour, placed, camera: {position, corners} or null, bodies}] of a message.
export function sensorsOf(message) {
  if (!isSensorsMessage(message) || !Array.isArray(message.sensors)) return [];
  return message.sensors.map((sensor, index) => {
    const colour = SENSOR_COLOURS[index % SENSOR_COLOURS.length];
    let camera = null;
    if (validPose(sensor.pose)) {
      const across = FRUSTUM_DEPTH * Math.tan((FIELD_OF_VIEW.across / 2) * Math.PI / 180);
      const up = FRUSTUM_DEPTH * Math.tan((FIELD_OF_VIEW.up / 2) * Math.PI / 180);
      camera = {
        position: cameraPoint(sensor.pose, 0, 0, 0),
        corners: [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(
          ([h, v]) => cameraPoint(sensor.pose, h * across, v * up, FRUSTUM_DEPTH)),
      };
    }
    return {
      name: String(sensor.name),
      state: String(sensor.state),
      colour,
      placed: Array.isArray(sensor.bodies),
      camera,
      bodies: Array.isArray(sensor.bodies) ? sensor.bodies : [],
    };
  });
}

// Every point a message draws: to keep them in view.
export function pointsOf(sensors) {
  const points = [];
  for (const sensor of sensors) {
    if (sensor.camera) points.push(sensor.camera.position, ...sensor.camera.corners);
    for (const body of sensor.bodies) {
      for (const joint of Object.values(body.joints || {})) {
        const at = locationOf(joint);
        if (at) points.push(at);
      }
    }
  }
  return points;
}
