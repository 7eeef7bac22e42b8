/*
 * Builds one frame's JSON text by appending to the caller's string, with to_chars for the numbers
 * because it ignores the locale. appendRecordingLine writes the keys in a fixed order and leaves
 * floats, integers and failure bits to the helpers. The string is not cleared first, so a caller
 * that reuses it for single lines must empty it in between.
 */
#include "recording_line.h"

#include <charconv>
#include <cmath>

namespace quorvel::host {
namespace {

void appendFloat(std::string& out, float value) {
  if (std::isnan(value)) {
    // JSON has no number for NaN or the infinities, hence the quoted strings.
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else if (value == 0.0f && std::signbit(value)) {
    // to_chars would give -0, which a JSON reader may take for the integer 0 and so lose the sign.
    out += "-0.0";
  } else {
    // The shortest form of a float stays well under 32 characters, so to_chars cannot run out of
    // room and its error code is not checked.
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Bit i of failures selects names[i], so names needs count entries. With the body names, 5 (bits 0
// and 2) lists isTracked and joints; 0 appends nothing, leaving the key out.
void appendFailures(std::string& out, std::uint8_t failures, const char* const* names, int count) {
  if (failures == 0) return;
  out += ",\"fail\":[";
  bool first = true;
  for (int i = 0; i < count; ++i) {
    if ((failures & (1u << i)) == 0) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
}

}  // namespace

void appendRecordingLine(std::string& out, const sim::FrameRecord& frame, const sim::BodyRecord* bodies) {
  // The order carries the meaning: entry i names failure bit i, so moving an entry mislabels
  // recordings.
  static const char* const kFrameFailures[] = {"floorClipPlane", "bodyData"};
  static const char* const kBodyFailures[] = {"isTracked", "trackingId", "joints",
                                              "orientations", "handLeft", "handRight"};
  char text[64];
  out += "{\"t\":";
  out.append(text, std::to_chars(text, text + sizeof text, frame.t).ptr);
  out += ",\"floorClipPlane\":[";
  const float plane[4] = {frame.floorClipPlane.x, frame.floorClipPlane.y, frame.floorClipPlane.z,
                          frame.floorClipPlane.w};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    appendFloat(out, plane[i]);
  }
  out += "],\"bodies\":[";
  // bodies must hold at least bodyCount records; with a count of 0 it is not read and the array
  // stays empty.
  for (int b = 0; b < frame.bodyCount; ++b) {
    const sim::BodyRecord& body = bodies[b];
    if (b > 0) out += ',';
    out += "{\"tracked\":";
    out += body.tracked ? "true" : "false";
    out += ",\"id\":";
    appendInteger(out, body.trackingId);
    // An untracked slot gets no joints or orientations keys, but its id and hand states are still
    // written.
    if (body.tracked) {
      out += ",\"joints\":[";
      // A joint is identified only by its place in the array, so all JointType_Count entries are
      // written, in index order.
      for (int k = 0; k < JointType_Count; ++k) {
        const Joint& joint = body.joints[k];
        out += k > 0 ? ",[" : "[";
        appendFloat(out, joint.Position.X);
        out += ',';
        appendFloat(out, joint.Position.Y);
        out += ',';
        appendFloat(out, joint.Position.Z);
        out += ',';
        appendInteger(out, static_cast<std::int32_t>(joint.TrackingState));
        out += ']';
      }
      out += "],\"orientations\":[";
      for (int k = 0; k < JointType_Count; ++k) {
        const Vector4& q = body.orientations[k].Orientation;
        out += k > 0 ? ",[" : "[";
        appendFloat(out, q.x);
        out += ',';
        appendFloat(out, q.y);
        out += ',';
        appendFloat(out, q.z);
        out += ',';
        appendFloat(out, q.w);
        out += ']';
      }
      out += ']';
    }
    out += ",\"handLeft\":";
    appendInteger(out, static_cast<std::int32_t>(body.handLeft));
    out += ",\"handRight\":";
    appendInteger(out, static_cast<std::int32_t>(body.handRight));
    appendFailures(out, body.failures, kBodyFailures, 6);
    out += '}';
  }
  out += ']';
  appendFailures(out, frame.failures, kFrameFailures, 2);
  out += "}\n";
}

}  // namespace quorvel::host
