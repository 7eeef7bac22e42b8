/*
 * Builds the whole frame document as text, piece by piece in output order. referenceDocument
 * passes each fragment through append and each float through referenceNumber, while stateName and
 * handName turn state numbers into their words. Line breaks, tabs and commas are part of the
 * expected result, so changing any of them changes what a comparison accepts.
 */
#include "reference_document.h"

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>

const char* const kReferenceJointNames[25] = {
    "SpineBase",     "SpineMid",    "Neck",      "Head",          "ShoulderLeft",
    "ElbowLeft",     "WristLeft",   "HandLeft",  "ShoulderRight", "ElbowRight",
    "WristRight",    "HandRight",   "HipLeft",   "KneeLeft",      "AnkleLeft",
    "FootLeft",      "HipRight",    "KneeRight", "AnkleRight",    "FootRight",
    "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight",  "ThumbRight"};

namespace {

const char* const kStates[3] = {"Not Tracked", "Inferred", "Tracked"};
const char* const kHands[5] = {"Unknown", "Not Tracked", "Open", "Closed", "Lasso"};

// Values outside the table, negative ones included, give "Unknown" instead of an index past its
// end.
const char* stateName(std::int32_t s) { return s >= 0 && s < 3 ? kStates[s] : "Unknown"; }
const char* handName(std::int32_t s) { return s >= 0 && s < 5 ? kHands[s] : "Unknown"; }

// The attribute has the compiler check the arguments against the format: parameter 2 is the
// format, and the values start at 3.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    // vsnprintf cuts a piece at 511 characters, so each call has to stay below that. Four floats
    // of the largest size take about 44 characters each and fit.
    char piece[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    out += piece;
}

}  // namespace

std::string referenceNumber(float value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    // Rounding keeps the sign: -0.0004 becomes "-0.000", not "0.000".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

std::string referenceDocument(const ReferenceFrame& frame) {
    std::string out;
    const auto n = [](float v) { return referenceNumber(v); };
    append(out, "{\n\"floorClipPlane\": ");
    // The strings returned by n live until the end of the full statement, so their c_str pointers
    // stay valid while append formats them.
    append(out, "{\"x\":%s,\"y\":%s,\"z\":%s,\"w\":%s}", n(frame.floor[0]).c_str(),
           n(frame.floor[1]).c_str(), n(frame.floor[2]).c_str(), n(frame.floor[3]).c_str());
    append(out, ", \"cameraHeight\": %s", n(frame.cameraHeight).c_str());
    append(out, ",\n\"frame\": %d", frame.frameNumber);
    append(out, ",\n\"bodies\": [");
    for (std::size_t b = 0; b < frame.bodies.size(); ++b) {
        const ReferenceBody& body = frame.bodies[b];
        if (b > 0) append(out, ",");
        append(out, "\n\t{");
        // Printed as signed: an id with the top bit set comes out negative, the largest one as -1.
        append(out, "\n\t\"id\": %" PRId64 ",", static_cast<std::int64_t>(body.id));
        append(out, "\n\t\"joints\": {");
        for (int k = 0; k < 25; ++k) {
            const ReferenceJoint& j = body.joints[k];
            if (k != 0) append(out, ",");
            append(out, "\n\t\t\"%s\": {", kReferenceJointNames[k]);
            append(out, "\n\t\t\t\"state\": \"%s\"", stateName(j.state));
            append(out, ",\n\t\t\t\"location\": ");
            append(out, "{\"x\":%s,\"y\":%s,\"z\":%s}", n(j.location[0]).c_str(),
                   n(j.location[1]).c_str(), n(j.location[2]).c_str());
            append(out, ",\n\t\t\t\"rotation\": ");
            append(out, "{\"x\":%s,\"y\":%s,\"z\":%s,\"w\":%s}", n(j.rotation[0]).c_str(),
                   n(j.rotation[1]).c_str(), n(j.rotation[2]).c_str(), n(j.rotation[3]).c_str());
            append(out, "\n\t\t}");
        }
        append(out, "\n\t}");
        append(out, ",\n\t\"hands\": {");
        append(out, "\n\t\t\"left\": \"%s\"", handName(body.handLeft));
        append(out, ",\n\t\t\"right\": \"%s\"", handName(body.handRight));
        append(out, "\n\t}");
        append(out, "\n}");
    }
    // With no bodies the loop adds nothing, and the array reads as "[", a line break and "]".
    append(out, "\n]\n}\n");
    return out;
}
