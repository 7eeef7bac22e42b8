#include "body_frame_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>

#include "body_names.h"
#include "json_compact.h"

namespace quorvel::host {
namespace {

namespace od = simdjson::ondemand;

static_assert(kExportJoints == kBodyJoints);

// What went wrong in the current frame object; the caller adds the file and line.
struct Problem {
    std::string what;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether the current read wants numbers' values or only their text (CSV): the text is then
// checked against JSON's number grammar instead of being converted, which is most of the
// reading time. Set by readExportFrames for the one read on this thread.
thread_local bool wantValues = true;

// JSON's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i > start;
    };
    if (i < n && text[i] == '-') ++i;
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// A number, null, or one of the strings that stand for non-finite numbers. The kind is told by
// the token's first character, without asking the parser.
bool readNumber(od::value value, InputNumber& number, std::string& problem) {
    const std::string_view raw = trimmed(value.raw_json_token());
    const char first = raw.empty() ? '\0' : raw[0];
    if (first == '-' || (first >= '0' && first <= '9')) {
        number.text = raw;
        if (!wantValues) {
            number.value = 0.0;
            if (isJsonNumber(raw)) return true;
        } else if (!value.get_double().get(number.value)) {
            return true;
        }
        problem = "not a valid number";
        return false;
    }
    if (raw == "null") {
        number.text = {};
        number.value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string_view text;
    if (first == '"' && !value.get_string().get(text) &&
        (text == "NaN" || text == "Infinity" || text == "-Infinity")) {
        number.text = {};
        number.value = text == "NaN"        ? std::numeric_limits<double>::quiet_NaN()
                       : text == "Infinity" ? std::numeric_limits<double>::infinity()
                                            : -std::numeric_limits<double>::infinity();
        return true;
    }
    problem = "not a number";
    return false;
}

bool readInteger(od::value value, std::int64_t& signedValue, std::string& problem) {
    od::number_type kind;
    if (value.get_number_type().get(kind)) {
        problem = "not an integer";
        return false;
    }
    if (kind == od::number_type::unsigned_integer) {
        std::uint64_t u = 0;
        if (value.get_uint64().get(u)) {
            problem = "not an integer";
            return false;
        }
        signedValue = static_cast<std::int64_t>(u);
        return true;
    }
    if (kind == od::number_type::signed_integer && !value.get_int64().get(signedValue)) return true;
    problem = "not an integer";
    return false;
}

// [a, b, c, ...] of exactly count numbers.
bool readNumberArray(od::value value, InputNumber* numbers, int count, std::string& problem) {
    od::array array;
    if (value.get_array().get(array)) {
        problem = "not an array";
        return false;
    }
    int n = 0;
    for (auto element : array) {
        od::value item;
        if (element.get(item)) {
            problem = "not valid JSON";
            return false;
        }
        if (n >= count) {
            ++n;
            continue;
        }
        if (!readNumber(item, numbers[n], problem)) {
            problem = "entry " + std::to_string(n) + ": " + problem;
            return false;
        }
        ++n;
    }
    if (n != count) {
        problem = "must hold " + std::to_string(count) + " entries, found " + std::to_string(n);
        return false;
    }
    return true;
}

int stateFromInteger(std::int64_t value, int limit) {
    return value >= 0 && value < limit ? static_cast<int>(value) : -1;
}

int stateFromName(std::string_view name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

// Recording: "joints": 25 x [x, y, z, state]
bool readRecordingJoints(od::value value, ExportBody& body, std::string& problem) {
    od::array array;
    if (value.get_array().get(array)) {
        problem = "\"joints\" is not an array";
        return false;
    }
    int k = 0;
    for (auto element : array) {
        od::value item;
        if (element.get(item)) {
            problem = "\"joints\" is not valid JSON";
            return false;
        }
        if (k >= kExportJoints) {
            ++k;
            continue;
        }
        od::array entry;
        if (item.get_array().get(entry)) {
            problem = "joint " + std::to_string(k) + " is not an array [x, y, z, state]";
            return false;
        }
        int i = 0;
        for (auto part : entry) {
            od::value v;
            if (part.get(v)) {
                problem = "joint " + std::to_string(k) + " is not valid JSON";
                return false;
            }
            if (i < 3) {
                if (!readNumber(v, body.joints[k].location[i], problem)) {
                    problem = "joint " + std::to_string(k) + ": " + problem;
                    return false;
                }
            } else if (i == 3) {
                std::int64_t state = 0;
                if (!readInteger(v, state, problem)) {
                    problem = "joint " + std::to_string(k) + ": state " + problem;
                    return false;
                }
                body.joints[k].state = stateFromInteger(state, 3);
            }
            ++i;
        }
        if (i != 4) {
            problem =
                "joint " + std::to_string(k) + " must hold 4 entries, found " + std::to_string(i);
            return false;
        }
        ++k;
    }
    if (k != kExportJoints) {
        problem = "\"joints\" must hold 25 entries, found " + std::to_string(k);
        return false;
    }
    return true;
}

bool readRecordingOrientations(od::value value, ExportBody& body, std::string& problem) {
    od::array array;
    if (value.get_array().get(array)) {
        problem = "\"orientations\" is not an array";
        return false;
    }
    int k = 0;
    for (auto element : array) {
        od::value item;
        if (element.get(item)) {
            problem = "\"orientations\" is not valid JSON";
            return false;
        }
        if (k < kExportJoints && !readNumberArray(item, body.joints[k].rotation, 4, problem)) {
            problem = "orientation " + std::to_string(k) + ": " + problem;
            return false;
        }
        ++k;
    }
    if (k != kExportJoints) {
        problem = "\"orientations\" must hold 25 entries, found " + std::to_string(k);
        return false;
    }
    return true;
}

// Document: "joints": {"SpineBase": {"state": "...", "location": {...}, "rotation": {...}}, ...}
bool readDocumentJoints(od::value value, ExportBody& body, std::string& problem) {
    od::object joints;
    if (value.get_object().get(joints)) {
        problem = "\"joints\" is not an object";
        return false;
    }
    int k = 0;
    for (auto field : joints) {
        std::string_view name;
        od::value joint;
        if (field.unescaped_key().get(name) || field.value().get(joint)) {
            problem = "\"joints\" is not valid JSON";
            return false;
        }
        if (k >= kExportJoints || name != kJointNames[k]) {
            problem = "joint " + std::to_string(k) + " is \"" + std::string(name) +
                      "\", expected \"" + (k < kExportJoints ? kJointNames[k] : "no more joints") +
                      "\"";
            return false;
        }
        od::object parts;
        if (joint.get_object().get(parts)) {
            problem = std::string(kJointNames[k]) + " is not an object";
            return false;
        }
        bool seen[3] = {false, false, false};
        for (auto part : parts) {
            std::string_view key;
            od::value v;
            if (part.unescaped_key().get(key) || part.value().get(v)) {
                problem = std::string(kJointNames[k]) + " is not valid JSON";
                return false;
            }
            if (key == "state") {
                std::string_view state;
                if (v.get_string().get(state)) {
                    problem = std::string(kJointNames[k]) + ": \"state\" is not a string";
                    return false;
                }
                body.joints[k].state = stateFromName(state, kStateNames, 3);
                seen[0] = true;
            } else if (key == "location" || key == "rotation") {
                const bool location = key == "location";
                InputNumber* numbers = location ? body.joints[k].location : body.joints[k].rotation;
                static constexpr std::string_view kAxes[4] = {"x", "y", "z", "w"};
                const int count = location ? 3 : 4;
                od::object xyz;
                if (v.get_object().get(xyz)) {
                    problem = std::string(kJointNames[k]) + ": \"" + std::string(key) +
                              "\" is not an object";
                    return false;
                }
                int i = 0;
                for (auto axis : xyz) {
                    std::string_view axisName;
                    od::value number;
                    if (axis.unescaped_key().get(axisName) || axis.value().get(number) ||
                        i >= count || axisName != kAxes[i] ||
                        !readNumber(number, numbers[i], problem)) {
                        problem = std::string(kJointNames[k]) + ": \"" + std::string(key) +
                                  "\" must be {" + (location ? "x, y, z" : "x, y, z, w") +
                                  "} of numbers";
                        return false;
                    }
                    ++i;
                }
                if (i != count) {
                    problem = std::string(kJointNames[k]) + ": \"" + std::string(key) +
                              "\" must be {" + (location ? "x, y, z" : "x, y, z, w") +
                              "} of numbers";
                    return false;
                }
                seen[location ? 1 : 2] = true;
            } else {
                problem =
                    std::string(kJointNames[k]) + ": unknown key \"" + std::string(key) + "\"";
                return false;
            }
        }
        if (!seen[0] || !seen[1] || !seen[2]) {
            problem =
                std::string(kJointNames[k]) + " needs \"state\", \"location\" and \"rotation\"";
            return false;
        }
        ++k;
    }
    if (k != kExportJoints) {
        problem = "\"joints\" must hold 25 joints, found " + std::to_string(k);
        return false;
    }
    return true;
}

bool readHands(od::value value, ExportBody& body, std::string& problem) {
    od::object hands;
    if (value.get_object().get(hands)) {
        problem = "\"hands\" is not an object";
        return false;
    }
    for (auto field : hands) {
        std::string_view key;
        std::string_view name;
        if (field.unescaped_key().get(key) || field.value().get_string().get(name) ||
            (key != "left" && key != "right")) {
            problem = "\"hands\" must be {\"left\": name, \"right\": name}";
            return false;
        }
        (key == "left" ? body.handLeft : body.handRight) = stateFromName(name, kHandNames, 5);
    }
    return true;
}

// One body object of either form; tracked false when a recording marks the slot untracked.
bool readBody(od::value value, ExportBody& body, bool& tracked, std::string& problem) {
    od::object object;
    if (value.get_object().get(object)) {
        problem = "not an object";
        return false;
    }
    tracked = true;
    body = ExportBody{};
    bool haveJoints = false;
    bool haveOrientations = false;
    bool document = false;
    bool failing = false;
    for (auto field : object) {
        std::string_view key;
        od::value v;
        if (field.unescaped_key().get(key) || field.value().get(v)) {
            problem = "not valid JSON";
            return false;
        }
        if (key == "id") {
            if (!readInteger(v, body.id, problem)) {
                problem = "\"id\" " + problem;
                return false;
            }
        } else if (key == "tracked") {
            if (v.get_bool().get(tracked)) {
                problem = "\"tracked\" is not true or false";
                return false;
            }
        } else if (key == "joints") {
            od::json_type type;
            if (v.type().get(type)) {
                problem = "\"joints\" is not valid JSON";
                return false;
            }
            document = type == od::json_type::object;
            if (!(document ? readDocumentJoints(v, body, problem)
                           : readRecordingJoints(v, body, problem))) {
                return false;
            }
            haveJoints = true;
            if (document) haveOrientations = true;
        } else if (key == "orientations") {
            if (!readRecordingOrientations(v, body, problem)) return false;
            haveOrientations = true;
        } else if (key == "hands") {
            if (!readHands(v, body, problem)) return false;
        } else if (key == "handLeft" || key == "handRight") {
            std::int64_t hand = 0;
            if (!readInteger(v, hand, problem)) {
                problem = "\"" + std::string(key) + "\" " + problem;
                return false;
            }
            (key == "handLeft" ? body.handLeft : body.handRight) = stateFromInteger(hand, 5);
        } else if (key == "fail") {
            // A slot whose reads fail is one the library leaves out; so does the export.
            od::array failures;
            if (v.get_array().get(failures)) {
                problem = "\"fail\" is not an array";
                return false;
            }
            for (auto item : failures) {
                std::string_view call;
                if (item.get_string().get(call)) {
                    problem = "\"fail\" holds a non-string";
                    return false;
                }
                if (call == "isTracked" || call == "trackingId" || call == "joints" ||
                    call == "orientations") {
                    failing = true;
                }
            }
        } else {
            problem = "unknown key \"" + std::string(key) + "\"";
            return false;
        }
    }
    if (failing) tracked = false;
    if (tracked && (!haveJoints || !haveOrientations)) {
        problem = document ? "needs \"joints\"" : "needs \"joints\" and \"orientations\"";
        return false;
    }
    return true;
}

class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    // The 1-based line of the byte at offset (offsets only grow).
    std::size_t lineAt(std::size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < at_) {
            at_ = 0;
            line_ = 1;
        }
        line_ +=
            static_cast<std::size_t>(std::count(text_.begin() + at_, text_.begin() + offset, '\n'));
        at_ = offset;
        return line_;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Where the first unreadable frame object starts, for when the stream as a whole cannot be
// read: the text is split at its top-level objects (strings respected) and each is parsed on
// its own, so that the message names the line of the object that is wrong.
std::string locateProblem(std::string_view all, const std::string& name) {
    simdjson::dom::parser parser;
    std::size_t line = 1;
    std::size_t start = 0;
    std::size_t startLine = 1;
    int depth = 0;
    JsonStringTracker strings;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '\n') {
            if (strings.insideString()) {
                return name + ":" + std::to_string(line) +
                       ": not valid JSON (a line ends inside a string)";
            }
            ++line;
        }
        if (strings.take(c)) continue;
        if (c == '{' || c == '[') {
            if (depth == 0) {
                start = i;
                startLine = line;
            }
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0)
                return name + ":" + std::to_string(line) + ": not valid JSON (unbalanced '" + c +
                       "')";
            if (depth == 0) {
                simdjson::dom::element ignored;
                if (auto failure = parser.parse(all.data() + start, i + 1 - start).get(ignored)) {
                    return name + ":" + std::to_string(startLine) + ": not valid JSON (" +
                           simdjson::error_message(failure) + ")";
                }
            }
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return name + ":" + std::to_string(line) +
                   ": not valid JSON (text outside a frame object)";
        }
    }
    if (depth > 0) {
        return name + ":" + std::to_string(startLine) +
               ": the input ends inside a frame (truncated)";
    }
    return name + ": not valid JSON";
}

}  // namespace

const char* exportJointName(int joint) { return kJointNames[joint]; }
const char* exportStateName(int state) {
    return state >= 0 && state < 3 ? kStateNames[state] : "Unknown";
}
const char* exportHandName(int hand) {
    return hand >= 0 && hand < 5 ? kHandNames[hand] : "Unknown";
}

bool readExportFrames(const std::string& path,
                      const std::function<bool(const ExportFrame&, ExportInputKind)>& onFrame,
                      std::string& error, ExportValues values) {
    wantValues = values == ExportValues::numbers;
    const std::string name = path == "-" ? "standard input" : path;
    simdjson::padded_string text;
    if (path == "-") {
        std::string all((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
        text = simdjson::padded_string(all);
    } else if (simdjson::padded_string::load(path).get(text)) {
        error = "quorvel: cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    const std::string_view all(text.data(), text.size());
    if (all.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        error = name + ": no frames in the input";
        return false;
    }

    od::parser parser;
    od::document_stream stream;
    // The batch holds whole documents; the largest a recording line can be is well below this.
    if (parser.iterate_many(text, 4 << 20).get(stream)) {
        error = locateProblem(all, name);
        return false;
    }
    LineCounter lines(all);
    ExportFrame frame;
    std::int64_t index = 0;
    double previousT = 0.0;
    bool haveKind = false;
    ExportInputKind kind = ExportInputKind::recording;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        const std::size_t offset = it.current_index();
        auto place = [&] { return name + ":" + std::to_string(lines.lineAt(offset)) + ": "; };
        od::document_reference document;
        od::object object;
        if ((*it).get(document)) {
            error = locateProblem(all, name);
            return false;
        }
        if (document.get_object().get(object)) {
            error = locateProblem(all, name);
            if (error.find("not valid JSON") == std::string::npos)
                error = place() + "not a JSON object";
            return false;
        }
        frame.bodyCount = 0;
        bool isDocument = false;
        bool haveT = false;
        double t = 0.0;
        std::int64_t frameNumber = 0;
        std::string problem;
        for (auto field : object) {
            std::string_view key;
            od::value v;
            if (field.unescaped_key().get(key) || field.value().get(v)) {
                error = locateProblem(all, name);
                return false;
            }
            if (key == "bodies") {
                od::array bodies;
                if (v.get_array().get(bodies)) {
                    error = place() + "\"bodies\" is not an array";
                    return false;
                }
                int slot = 0;
                for (auto element : bodies) {
                    od::value bodyValue;
                    if (element.get(bodyValue)) {
                        error = place() + "body " + std::to_string(slot) + ": not valid JSON";
                        return false;
                    }
                    if (slot >= kExportMaxBodies) {
                        error = place() + "\"bodies\" holds more than 6 bodies";
                        return false;
                    }
                    bool tracked = true;
                    if (!readBody(bodyValue, frame.bodies[frame.bodyCount], tracked, problem)) {
                        error = place() + "body " + std::to_string(slot) + ": " + problem;
                        return false;
                    }
                    if (tracked) ++frame.bodyCount;
                    ++slot;
                }
            } else if (key == "frame") {
                isDocument = true;
                if (!readInteger(v, frameNumber, problem)) {
                    error = place() + "\"frame\" " + problem;
                    return false;
                }
            } else if (key == "cameraHeight") {
                isDocument = true;
            } else if (key == "t") {
                // The time is needed as a value whatever the numbers are read for.
                InputNumber number;
                const bool values = wantValues;
                wantValues = true;
                const bool read = readNumber(v, number, problem);
                wantValues = values;
                if (!read) {
                    error = place() + "\"t\" " + problem;
                    return false;
                }
                haveT = true;
                t = number.value;
            } else if (key == "floorClipPlane" || key == "fail") {
                // Not part of an export.
            } else {
                error = place() + "unknown key \"" + std::string(key) + "\"";
                return false;
            }
        }
        const ExportInputKind thisKind =
            isDocument ? ExportInputKind::documents : ExportInputKind::recording;
        if (!haveKind) {
            kind = thisKind;
            haveKind = true;
        } else if (kind != thisKind) {
            error = place() +
                    (isDocument ? "a document in a recording" : "a recording line among documents");
            return false;
        }
        if (isDocument) {
            frame.number = frameNumber;
            frame.seconds = static_cast<double>(frameNumber) / 30.0;
        } else {
            if (!haveT || !std::isfinite(t)) t = index == 0 ? 0.0 : previousT + 33.333;
            previousT = t;
            frame.number = index;
            frame.seconds = t / 1000.0;
        }
        ++index;
        if (!onFrame(frame, kind)) return false;
    }
    if (stream.truncated_bytes() != 0) {
        const std::size_t start = all.size() - stream.truncated_bytes();
        LineCounter fresh(all);
        error = name + ":" + std::to_string(fresh.lineAt(start)) +
                ": the input ends inside a frame (truncated)";
        return false;
    }
    return true;
}

}  // namespace quorvel::host
