/*
 * Turns frames and bodies held in memory into lines of JSON text, and puts finished text on disk
 * in one step. appendFrameLine builds a line out of small helpers that add to the end of the
 * caller's string without clearing it, so one string can collect many frames. replaceFile knows
 * nothing of the format: it takes complete text, writes it to a temporary file and renames that
 * over the target.
 */
#include "recording_writer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "file_names.h"

namespace quorvel::sim {
namespace {

// JSON has no literal for NaN or the infinities, so they go out as quoted strings. They must be
// picked out before std::to_chars, which would write them as bare words that no JSON parser
// accepts.
void appendNumber(std::string& out, double value, bool asFloat) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
    } else if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else if (value == 0.0 && std::signbit(value)) {
        out += "-0.0";  // "-0" would read as the integer 0 and lose its sign
    } else {
        // Neither form comes near 40 characters (a double in shortest form takes at most 24, as in
        // -2.2250738585072014e-308), so the error code of to_chars is not looked at. In nine
        // digits the float nearest to 0.1 comes out as 0.100000001.
        char text[40];
        // A float in nine significant digits; a time (a double) in its shortest exact text.
        const auto written =
            asFloat ? std::to_chars(text, text + sizeof text, static_cast<float>(value),
                                    std::chars_format::general, 9)
                    : std::to_chars(text, text + sizeof text, value);
        // to_chars writes no terminating zero; the end of the text is known only from the returned
        // pointer.
        out.append(text, written.ptr);
    }
}

void appendFloat(std::string& out, float value) { appendNumber(out, value, true); }

template <class Integer>
void appendInteger(std::string& out, Integer value) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Bit k of `failures` stands for names[k], and bits from `count` up are ignored. The text starts
// with a comma, so it must follow another member of the same object. With the frame names, the
// value 2 gives ,"fail":["bodyData"].
void appendFailures(std::string& out, std::uint8_t failures, const char* const* names, int count) {
    out += ",\"fail\":[";
    bool first = true;
    for (int k = 0; k < count; ++k) {
        if (!(failures & (1u << k))) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += names[k];
        out += '"';
    }
    out += ']';
}

// The order of both tables is the bit order of the failure masks; moving a name would attach it to
// another call.
const char* const kFrameFailNames[] = {"floorClipPlane", "bodyData"};
const char* const kBodyFailNames[] = {"isTracked",    "trackingId", "joints",
                                      "orientations", "handLeft",   "handRight"};

// "tracked" appears only when it is false, so a body without it counts as tracked. The id and both
// hand states are written either way. As "id" always follows, the "tracked" member can carry its
// own trailing comma.
void appendBody(std::string& out, const BodyRecord& body) {
    out += '{';
    if (!body.tracked) out += "\"tracked\":false,";
    out += "\"id\":";
    appendInteger(out, body.trackingId);
    if (body.tracked) {
        out += ",\"joints\":[";
        for (int k = 0; k < JointType_Count; ++k) {
            const Joint& joint = body.joints[k];
            out += k ? ",[" : "[";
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
            out += k ? ",[" : "[";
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
    if (body.failures) appendFailures(out, body.failures, kBodyFailNames, 6);
    out += '}';
}

}  // namespace

// `bodies` is indexed from 0, so it must point at this frame's own first slot, not at the start of
// the array that holds the bodies of all frames.
void appendFrameLine(std::string& out, const FrameRecord& frame, const BodyRecord* bodies,
                     bool withTime) {
    out += '{';
    if (withTime) {
        out += "\"t\":";
        appendNumber(out, frame.t, false);
        out += ',';
    }
    out += "\"floorClipPlane\":[";
    appendFloat(out, frame.floorClipPlane.x);
    out += ',';
    appendFloat(out, frame.floorClipPlane.y);
    out += ',';
    appendFloat(out, frame.floorClipPlane.z);
    out += ',';
    appendFloat(out, frame.floorClipPlane.w);
    out += "],\"bodies\":[";
    for (int b = 0; b < frame.bodyCount; ++b) {
        if (b) out += ',';
        appendBody(out, bodies[b]);
    }
    out += ']';
    if (frame.failures) appendFailures(out, frame.failures, kFrameFailNames, 2);
    out += "}\n";
}

// Goes to whole microseconds and back, which drops the rounding noise of the multiplication: frame
// 3 lies at 99.999 ms, is rounded as 99999 and divided back to 99.999.
double defaultFrameTimeMs(std::size_t index) {
    return std::round(static_cast<double>(index) * kFrameStepMs * 1000.0) / 1000.0;
}

bool replaceFile(const std::string& path, std::string_view text, std::string& error) {
    auto failed = [&](const std::string& reason) {
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    // Beside the file, so that the rename stays on one file system.
    std::random_device random;
    char suffix[32];
    // The random part keeps two writers of the same path from sharing one temporary file, barring
    // an unlikely equal draw.
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
    const std::string partial = path + suffix;
    std::FILE* file = openFile(partial, "wb");
    if (!file) return failed(std::strerror(errno));
    // Cleared so that a value found after the write comes from the write and not from some earlier
    // call.
    errno = 0;
    // The flush pushes buffered bytes out here, so that a full disk shows up as a failed write
    // while its reason can still be read.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    // Saved before fclose, which may overwrite errno. EIO stands in when the library reported a
    // failure without a reason.
    const int writeError = errno ? errno : EIO;
    // Closed even after a failed write: the handle must not leak, and Windows does not remove a
    // file that is still open this way.
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno ? errno : EIO;
    std::error_code ignored;
    if (!written || !closed) {
        std::filesystem::remove(fileName(partial), ignored);
        return failed(std::strerror(written ? closeError : writeError));
    }
    // Replaces an existing file on every platform (on Windows through MoveFileEx with
    // MOVEFILE_REPLACE_EXISTING).
    std::error_code renamed;
    // Up to this point the target has not been touched, so each earlier failure leaves the old
    // file as it was.
    std::filesystem::rename(fileName(partial), fileName(path), renamed);
    if (renamed) {
        std::filesystem::remove(fileName(partial), ignored);
        return failed(renamed.message());
    }
    return true;
}

}  // namespace quorvel::sim
