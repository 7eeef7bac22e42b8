// Reads body frames for export from either form the system writes them in: a recording (one
// frame object per line) or a stream of documents as `quorvel track` writes them (the
// library's pretty documents one after another, or one compact document per line with
// --ndjson). Numbers are kept as their text in the input, so that an export writes exactly
// the values that were read, together with their values as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::host {

inline constexpr int kExportJoints = 25;
inline constexpr int kExportMaxBodies = 6;

// Every text of a frame lies in the reader's input and is followed by at least this many
// readable bytes (the parser's padding), so that a writer may copy a text in pieces this size.
inline constexpr std::size_t kExportTextPadding = 64;

// A number as read: its text (empty for null, NaN or an infinity) and its value (NaN then).
struct InputNumber {
    std::string_view text;
    double value = 0.0;
};

struct ExportJoint {
    int state = 0;  // 0 not tracked, 1 inferred, 2 tracked; -1 a value outside these
    InputNumber location[3];
    InputNumber rotation[4];  // x, y, z, w
};

struct ExportBody {
    std::int64_t id = 0;  // the tracking id read as signed, as the documents write it
    ExportJoint joints[kExportJoints];
    int handLeft = 0;  // 0 unknown ... 4 lasso; -1 a value outside these
    int handRight = 0;
};

struct ExportFrame {
    std::int64_t number = 0;  // recordings: the line's frame index from 0; documents: "frame"
    double seconds = 0.0;     // recordings: t; documents: frame number over 30 frames per second
    int bodyCount = 0;
    const ExportBody* bodies = nullptr;  // bodyCount tracked bodies, in slot order
};

enum class ExportInputKind { recording, documents };

// What the reader fills in of every number: its text and value, or its text only (checked
// against JSON's number grammar; value left 0), which is enough for CSV and faster.
enum class ExportValues { numbers, textOnly };

// Reads every frame of the file (path "-": standard input) and calls onFrame with each, in
// order; the frame and its texts are valid only during the call. A file is read ahead and
// parsed in pieces on a few threads; onFrame is called on the caller's. Returns false with error
// naming the file, the line and what is wrong at the first problem, or when onFrame returns
// false (error is then left as onFrame set it).
bool readExportFrames(const std::string& path,
                      const std::function<bool(const ExportFrame&, ExportInputKind)>& onFrame,
                      std::string& error, ExportValues values = ExportValues::numbers);

// The names the documents use.
const char* exportJointName(int joint);
const char* exportStateName(int state);  // "Unknown" outside 0..2
const char* exportHandName(int hand);    // "Unknown" outside 0..4

}  // namespace quorvel::host
