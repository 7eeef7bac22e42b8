// The body model of the frame document: the 25 joints in document order and the bones of a
// Kinect v2 skeleton between them.

export const JOINTS = [
  "SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft", "HandLeft",
  "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft", "KneeLeft", "AnkleLeft",
  "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight", "SpineShoulder", "HandTipLeft",
  "ThumbLeft", "HandTipRight", "ThumbRight",
];

export const BONES = [
  // torso
  ["Head", "Neck"], ["Neck", "SpineShoulder"], ["SpineShoulder", "SpineMid"],
  ["SpineMid", "SpineBase"], ["SpineShoulder", "ShoulderRight"], ["SpineShoulder", "ShoulderLeft"],
  ["SpineBase", "HipRight"], ["SpineBase", "HipLeft"],
  // right arm
  ["ShoulderRight", "ElbowRight"], ["ElbowRight", "WristRight"], ["WristRight", "HandRight"],
  ["HandRight", "HandTipRight"], ["WristRight", "ThumbRight"],
  // left arm
  ["ShoulderLeft", "ElbowLeft"], ["ElbowLeft", "WristLeft"], ["WristLeft", "HandLeft"],
  ["HandLeft", "HandTipLeft"], ["WristLeft", "ThumbLeft"],
  // right leg
  ["HipRight", "KneeRight"], ["KneeRight", "AnkleRight"], ["AnkleRight", "FootRight"],
  // left leg
  ["HipLeft", "KneeLeft"], ["KneeLeft", "AnkleLeft"], ["AnkleLeft", "FootLeft"],
];

export const STATE_COLOURS = {
  "Tracked": "#4cd689",
  "Inferred": "#f2c14e",
  "Not Tracked": "#e05d5d",
  "Unknown": "#9aa5b1",
};

// Hand states that get a ring around the hand; the others get none.
export const HAND_COLOURS = {
  "Open": "#3ecf5a",
  "Closed": "#ef4444",
  "Lasso": "#4f8ff7",
};

// One colour per body for its bones, by its place in the document.
export const BODY_COLOURS = ["#8fb8ff", "#ff9ecb", "#b3f0a0", "#ffd29e", "#c9a8ff", "#9ef0f0"];

// One colour per sensor (quorvel fuse's sensors' view), by its place in fuse's list of sensors.
export const SENSOR_COLOURS = [
  "#ff8a50", "#4dd0e1", "#e57cf0", "#ffe066", "#7986ff", "#a1e36b", "#ff6f91", "#c0c8d0",
];

// The depth camera's field of view, in degrees across and up, for the sensors' frustums.
export const FIELD_OF_VIEW = { across: 70.6, up: 60 };

// A joint's location, or null when any coordinate is missing (not finite in the document).
export function locationOf(joint) {
  const at = joint && joint.location;
  if (!at || typeof at.x !== "number" || typeof at.y !== "number" || typeof at.z !== "number") {
    return null;
  }
  return at;
}
