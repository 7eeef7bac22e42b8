#include "body_frame_reader.h"

#include <simdjson.h>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "body_names.h"
#include "json_compact.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

namespace quorvel::host {
namespace {

namespace od = simdjson::ondemand;

static_assert(kExportJoints == kBodyJoints);
static_assert(kExportTextPadding <= simdjson::SIMDJSON_PADDING);

// What went wrong in the current frame object; the caller adds the file and line.
struct Problem {
    std::string what;
};

std::string_view trimmed(std::string_view text) {
    // The usual token ends at its last character: whitespace is ' ' or below.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > ' ') return text;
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
bool isJsonNumberByCharacter(std::string_view text) {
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

// Bit 7 of each byte of word set where that byte is not an ASCII digit.
inline std::uint64_t nonDigitBytes(std::uint64_t word) {
    const std::uint64_t t = word ^ 0x3030303030303030ull;  // digits become 0..9
    const std::uint64_t low = t & 0x7f7f7f7f7f7f7f7full;   // no carry between bytes below
    return ((low + 0x7676767676767676ull) | t) & 0x8080808080808080ull;
}

// Bit 7 of each byte gathered into bits 0..7 (byte 0 to bit 0).
inline unsigned gatherByteBits(std::uint64_t highBits) {
    return static_cast<unsigned>(((highBits >> 7) * 0x0102040810204080ull) >> 56);
}

// The same grammar told without a loop for the forms that nearly every number takes, -?digits
// and -?digits.digits of up to 16 characters, from a mask of the characters that are not
// digits: 1 a number, -1 not one, 0 another form (for the character loop). The token lies in
// the parser's padded input, so the 16 bytes from its start can be read whatever its length.
inline int commonNumberForm(std::string_view text) {
    const std::size_t n = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        if (n != 0 && n <= 16) {
            const char* p = text.data();
            std::uint64_t low = 0;
            std::uint64_t high = 0;
            std::memcpy(&low, p, 8);
            std::memcpy(&high, p + 8, 8);
            const unsigned nonDigits =
                (gatherByteBits(nonDigitBytes(low)) | gatherByteBits(nonDigitBytes(high)) << 8) &
                ((1u << n) - 1);
            const unsigned first = p[0] == '-' ? 1u : 0u;  // where the integer part starts
            const unsigned rest = nonDigits & ~first;
            if (rest == 0) return n > first && (p[first] != '0' || n == first + 1) ? 1 : -1;
            if ((rest & (rest - 1)) == 0) {
                const unsigned point = static_cast<unsigned>(std::countr_zero(rest));
                if (p[point] == '.') {
                    return point > first && point + 1 < n && (p[first] != '0' || point == first + 1)
                               ? 1
                               : -1;
                }
            }
        }
    }
    return 0;
}

bool isJsonNumber(std::string_view text) {
    const int form = commonNumberForm(text);
    return form != 0 ? form > 0 : isJsonNumberByCharacter(text);
}

// The digits of a number token before its exponent.
std::size_t mantissaDigits(std::string_view token) {
    std::size_t count = 0;
    for (const char c : token) {
        if (c == 'e' || c == 'E') break;
        count += c >= '0' && c <= '9';
    }
    return count;
}

// A number, null, or one of the strings that stand for non-finite numbers. The kind is told by
// the token's first character, without asking the parser.
bool readAnyNumber(od::value value, InputNumber& number, std::string& problem) {
    const std::string_view raw = trimmed(value.raw_json_token());
    const char first = raw.empty() ? '\0' : raw[0];
    if (first == '-' || (first >= '0' && first <= '9')) {
        number.text = raw;
        if (!wantValues) {
            number.value = 0.0;
            if (isJsonNumber(raw)) return true;
        } else if (mantissaDigits(raw) > 19) {
            // The On-Demand parser of simdjson 3.0.1 (its generic kernel, which builds for any
            // x86-64 get) reads numbers of more than 19 digits wrongly (0.12345678901234567890123
            // as 4.8e-05): from_chars reads them, to the nearest double.
            const char* end = raw.data() + raw.size();
            const auto parsed =
                isJsonNumber(raw) ? std::from_chars(raw.data(), end, number.value)
                                  : std::from_chars_result{raw.data(), std::errc::invalid_argument};
            if (parsed.ec == std::errc() && parsed.ptr == end) return true;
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

// The usual case inline: the text of a number in a common form is all that is wanted.
inline bool readNumber(od::value value, InputNumber& number, std::string& problem) {
    if (!wantValues) {
        const std::string_view raw = value.raw_json_token();
        if (!raw.empty() && static_cast<unsigned char>(raw.back()) > ' ' &&
            commonNumberForm(raw) > 0) {
            number.text = raw;
            number.value = 0.0;
            return true;
        }
    }
    return readAnyNumber(value, number, problem);
}

bool readInteger(od::value value, std::int64_t& signedValue, std::string& problem) {
    // A single digit (every joint's state) needs no parsing.
    const std::string_view raw = trimmed(value.raw_json_token());
    if (raw.size() == 1 && raw[0] >= '0' && raw[0] <= '9') {
        signedValue = raw[0] - '0';
        return true;
    }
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

// The 1-based line of the byte at offset.
std::size_t lineAt(std::string_view text, std::size_t offset) {
    text = text.substr(0, offset);
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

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

enum class Outcome { read, problem, unreadable };

// What a frame object says of itself; the rest of a frame depends on the frames before it.
struct FrameFields {
    bool isDocument = false;
    bool haveT = false;
    double t = 0.0;
    std::int64_t frameNumber = 0;
};

// Reads a frame object: its tracked bodies, in slot order, into bodies[0..count). problem:
// what is wrong (the caller adds the place); unreadable: the object is not valid JSON, for the
// locator to word.
Outcome readFrameObject(od::object object, ExportBody* bodies, int& count, FrameFields& fields,
                        std::string& problem) {
    count = 0;
    fields = FrameFields{};
    for (auto field : object) {
        std::string_view key;
        od::value v;
        if (field.unescaped_key().get(key) || field.value().get(v)) return Outcome::unreadable;
        if (key == "bodies") {
            od::array array;
            if (v.get_array().get(array)) {
                problem = "\"bodies\" is not an array";
                return Outcome::problem;
            }
            int slot = 0;
            for (auto element : array) {
                od::value bodyValue;
                if (element.get(bodyValue)) {
                    problem = "body " + std::to_string(slot) + ": not valid JSON";
                    return Outcome::problem;
                }
                if (slot >= kExportMaxBodies) {
                    problem = "\"bodies\" holds more than 6 bodies";
                    return Outcome::problem;
                }
                bool tracked = true;
                if (!readBody(bodyValue, bodies[count], tracked, problem)) {
                    problem = "body " + std::to_string(slot) + ": " + problem;
                    return Outcome::problem;
                }
                if (tracked) ++count;
                ++slot;
            }
        } else if (key == "frame") {
            fields.isDocument = true;
            if (!readInteger(v, fields.frameNumber, problem)) {
                problem = "\"frame\" " + problem;
                return Outcome::problem;
            }
        } else if (key == "cameraHeight") {
            fields.isDocument = true;
        } else if (key == "t") {
            // The time is needed as a value whatever the numbers are read for.
            InputNumber number;
            const bool values = wantValues;
            wantValues = true;
            const bool read = readNumber(v, number, problem);
            wantValues = values;
            if (!read) {
                problem = "\"t\" " + problem;
                return Outcome::problem;
            }
            fields.haveT = true;
            fields.t = number.value;
        } else if (key == "floorClipPlane" || key == "fail") {
            // Not part of an export.
        } else {
            problem = "unknown key \"" + std::string(key) + "\"";
            return Outcome::problem;
        }
    }
    return Outcome::read;
}

// What is carried from frame to frame: a recording's frame index and last time, and the kind
// of input (which must not change).
class FrameSequence {
public:
    // Numbers the frame and gives it its time; false with problem when its kind differs.
    bool next(const FrameFields& fields, ExportFrame& frame, std::string& problem) {
        const ExportInputKind thisKind =
            fields.isDocument ? ExportInputKind::documents : ExportInputKind::recording;
        if (!haveKind_) {
            kind_ = thisKind;
            haveKind_ = true;
        } else if (kind_ != thisKind) {
            problem = fields.isDocument ? "a document in a recording"
                                        : "a recording line among documents";
            return false;
        }
        if (fields.isDocument) {
            frame.number = fields.frameNumber;
            frame.seconds = static_cast<double>(fields.frameNumber) / 30.0;
        } else {
            double t = fields.t;
            if (!fields.haveT || !std::isfinite(t)) t = index_ == 0 ? 0.0 : previousT_ + 33.333;
            previousT_ = t;
            frame.number = index_;
            frame.seconds = t / 1000.0;
        }
        ++index_;
        return true;
    }
    ExportInputKind kind() const { return kind_; }

private:
    std::int64_t index_ = 0;
    double previousT_ = 0.0;
    bool haveKind_ = false;
    ExportInputKind kind_ = ExportInputKind::recording;
};

// The input, read in pieces through one buffer so that an input of any size takes a few
// megabytes: each piece ends at a line's end (never inside a string or a number) or at the
// input's end, and what the parser could not take of a piece (a frame that goes on) is read
// again at the start of the next. Standard input is kept whole, for the error locator.
class PiecedInput {
public:
    static constexpr std::size_t kPieceBytes = 1 << 20;

    // The file is read from where it stands, startOffset bytes into the input.
    PiecedInput(std::FILE* file, bool keepAll, std::size_t startOffset = 0)
        : file_(file), keepAll_(keepAll), dropped_(startOffset) {
        grow(2 * kPieceBytes);
    }
    PiecedInput(const PiecedInput&) = delete;
    PiecedInput& operator=(const PiecedInput&) = delete;

    // The next piece, followed by the parser's padding; empty once all is taken. false (errno
    // set) when reading fails.
    bool next(std::string_view& piece) {
        if (!keepAll_ && start_ != 0) {
            std::memmove(data_.get(), data_.get() + start_, size_ - start_);
            size_ -= start_;
            dropped_ += start_;
            start_ = 0;
        }
        const std::size_t want = std::max(kPieceBytes, least_);
        for (;;) {
            if (!atEnd_ && size_ - start_ < want) {
                if (!read()) return false;
                continue;
            }
            piece = std::string_view(data_.get() + start_, size_ - start_);
            if (!atEnd_) {
                const std::size_t lastNewline = piece.rfind('\n');
                if (lastNewline == std::string_view::npos || lastNewline + 1 < least_) {
                    // A line longer than what is read: read on.
                    if (!read()) return false;
                    continue;
                }
                piece = piece.substr(0, lastNewline + 1);
            }
            return true;
        }
    }
    // Whether the piece last given out runs to the input's end.
    bool atEnd() const { return atEnd_; }
    // The piece's first bytes are done with. When none are, the next piece is at least twice
    // as long, so that a frame of any length takes a few rounds.
    void take(std::size_t bytes, std::size_t pieceSize) {
        start_ += bytes;
        least_ = bytes == 0 ? 2 * pieceSize : 0;
    }
    // The parser's batch: as large as a piece can be, so that every piece is one batch.
    std::size_t capacity() const { return capacity_; }
    // What is not yet taken, and where it starts in the input.
    std::string_view rest() const { return {data_.get() + start_, size_ - start_}; }
    std::size_t restOffset() const { return dropped_ + start_; }
    // All of the input (keepAll only); false (errno set) when reading fails.
    bool readAll(std::string_view& all) {
        while (!atEnd_) {
            if (!read()) return false;
        }
        all = std::string_view(data_.get(), size_);
        return true;
    }

private:
    bool read() {
        if (size_ == capacity_) grow(2 * capacity_);
        const std::size_t wanted = capacity_ - size_;
        const std::size_t n = std::fread(data_.get() + size_, 1, wanted, file_);
        size_ += n;
        std::memset(data_.get() + size_, 0, simdjson::SIMDJSON_PADDING);
        if (n < wanted) {
            if (std::ferror(file_)) return false;
            atEnd_ = true;
        }
        return true;
    }
    void grow(std::size_t capacity) {
        std::unique_ptr<char[]> data(new char[capacity + simdjson::SIMDJSON_PADDING]);
        if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
        std::memset(data.get() + size_, 0, simdjson::SIMDJSON_PADDING);
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::FILE* file_;
    bool keepAll_;
    std::size_t dropped_ = 0;  // the bytes of the input before the buffer's first
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // the first byte not yet taken
    std::size_t size_ = 0;
    std::size_t least_ = 0;  // how long the next piece must be at least
    bool atEnd_ = false;
};

bool onlyWhitespace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A piece of a file parsed on a worker thread: its frames as read, up to its first problem.
struct ParsedPiece {
    static constexpr std::size_t kBytes = 1 << 20;        // read at a time
    static constexpr std::size_t kCapacity = 2 * kBytes;  // with the line carried over

    enum class End { whole, truncated, problem, unreadable, notObject };
    struct Frame {
        FrameFields fields;
        std::size_t firstBody = 0;
        int bodyCount = 0;
        std::size_t offset = 0;  // in the text
    };

    std::unique_ptr<char[]> text;  // followed by the parser's padding
    std::size_t size = 0;
    std::size_t offset = 0;  // where the text starts in the input
    bool claimed = false;
    bool parsed = false;
    std::vector<Frame> frames;
    std::vector<ExportBody> bodies;
    // How the piece ends: whole; with a frame that goes on past it (its last truncated bytes);
    // or at a problem in the frame at failureOffset.
    End end = End::whole;
    std::size_t truncated = 0;
    std::size_t failureOffset = 0;
    std::string problem;

    std::string_view view() const { return {text.get(), size}; }
    // Ready to be filled again, keeping its memory.
    void reset() {
        size = offset = truncated = failureOffset = 0;
        claimed = parsed = false;
        frames.clear();
        bodies.clear();
        end = End::whole;
        problem.clear();
    }
};

void parsePiece(ParsedPiece& piece, od::parser& parser, ExportValues values) {
    using End = ParsedPiece::End;
    wantValues = values == ExportValues::numbers;
    if (onlyWhitespace(piece.view())) return;
    od::document_stream stream;
    if (parser.iterate_many(piece.text.get(), piece.size, ParsedPiece::kCapacity).get(stream)) {
        piece.end = End::unreadable;
        return;
    }
    ExportBody bodies[kExportMaxBodies];
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        ParsedPiece::Frame frame;
        frame.offset = it.current_index();
        piece.failureOffset = frame.offset;
        od::document_reference document;
        od::object object;
        if ((*it).get(document)) {
            piece.end = End::unreadable;
            return;
        }
        if (document.get_object().get(object)) {
            piece.end = End::notObject;
            return;
        }
        frame.firstBody = piece.bodies.size();
        const Outcome outcome =
            readFrameObject(object, bodies, frame.bodyCount, frame.fields, piece.problem);
        if (outcome != Outcome::read) {
            piece.end = outcome == Outcome::problem ? End::problem : End::unreadable;
            return;
        }
        piece.bodies.insert(piece.bodies.end(), bodies, bodies + frame.bodyCount);
        piece.frames.push_back(frame);
    }
    piece.truncated = stream.truncated_bytes();
    if (piece.truncated != 0) piece.end = End::truncated;
}

// Reads a file ahead in pieces that end at a line's end and parses them on worker threads, for
// the caller to take in order. A piece's frames are those the one-piece-at-a-time reader finds
// only if the piece before it ended with a whole frame, as it does when every frame is one
// line (recordings, compact documents); the caller goes on that way from where it does not.
class PieceParsers {
public:
    PieceParsers(std::FILE* file, unsigned workers, ExportValues values)
        : file_(file), values_(values) {
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { parseQueued(); });
    }
    PieceParsers(const PieceParsers&) = delete;
    PieceParsers& operator=(const PieceParsers&) = delete;
    ~PieceParsers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // The next piece, parsed; null once there is none (at the input's end, or where a line is
    // longer than a piece: resumeOffset() says where). false (errno set) when reading fails.
    bool next(ParsedPiece*& piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!pieces_.empty() && pieces_.front()->parsed && taken_) {
            spare_.push_back(std::move(pieces_.front()));
            pieces_.pop_front();
            taken_ = false;
        }
        lock.unlock();
        while (!ended_ && pieces_.size() < kAhead) {
            if (!readPiece()) return false;
        }
        lock.lock();
        if (pieces_.empty()) {
            piece = nullptr;
            return true;
        }
        changed_.wait(lock, [&] { return pieces_.front()->parsed; });
        piece = pieces_.front().get();
        taken_ = true;
        return true;
    }
    std::size_t resumeOffset() const { return offset_; }

private:
    static constexpr std::size_t kAhead = 8;  // pieces read ahead, at most

    bool readPiece() {
        // A piece taken before is filled again: its memory is already the process's.
        std::unique_ptr<ParsedPiece> piece;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                piece = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (piece) {
            piece->reset();
        } else {
            piece = std::make_unique<ParsedPiece>();
            piece->text.reset(new char[ParsedPiece::kCapacity + simdjson::SIMDJSON_PADDING]);
        }
        char* text = piece->text.get();
        std::memcpy(text, carried_.data(), carried_.size());
        std::size_t size = carried_.size();
        const std::size_t n = std::fread(text + size, 1, ParsedPiece::kBytes, file_);
        if (n < ParsedPiece::kBytes && std::ferror(file_)) return false;
        const bool atEnd = n < ParsedPiece::kBytes;
        size += n;
        std::memset(text + size, 0, simdjson::SIMDJSON_PADDING);
        piece->offset = offset_;
        if (atEnd) {
            carried_.clear();
        } else {
            const std::size_t lastNewline = std::string_view(text, size).rfind('\n');
            if (lastNewline == std::string_view::npos) {
                // A line longer than a piece: the one-piece-at-a-time reader takes it from here.
                ended_ = true;
                return true;
            }
            carried_.assign(text + lastNewline + 1, size - lastNewline - 1);
            size = lastNewline + 1;
        }
        ended_ = atEnd;
        piece->size = size;
        offset_ += size;
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back(std::move(piece));
        changed_.notify_all();
        return true;
    }

    void parseQueued() {
        od::parser parser;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ParsedPiece* piece = nullptr;
            changed_.wait(lock, [&] {
                if (stop_) return true;
                for (auto& queued : pieces_) {
                    if (!queued->claimed) {
                        piece = queued.get();
                        return true;
                    }
                }
                return false;
            });
            if (stop_) return;
            piece->claimed = true;
            lock.unlock();
            parsePiece(*piece, parser, values_);
            lock.lock();
            piece->parsed = true;
            changed_.notify_all();
        }
    }

    std::FILE* file_;
    ExportValues values_;
    std::string carried_;     // the start of a line that goes on in the next piece
    std::size_t offset_ = 0;  // where the next piece starts in the input
    bool ended_ = false;      // nothing more to read into pieces
    bool taken_ = false;      // the front piece was given out
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<ParsedPiece>> pieces_;
    std::vector<std::unique_ptr<ParsedPiece>> spare_;
    bool stop_ = false;
};

// Worker threads for a file: a few, leaving one of the cores the process may run on to the
// caller; none on one core, where they would only take turns with it.
unsigned parserThreads() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    return std::min(4u, cores > 1 ? cores - 1 : 0u);
}

// The file named in UTF-8, for reading bytes as they are.
std::FILE* openInput(const std::string& path) {
#ifdef _WIN32
    return _wfopen(widened(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

bool seekInput(std::FILE* file, std::size_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// All of the file, followed by the parser's padding; false (errno set) when it cannot be read.
bool loadInput(const std::string& path, simdjson::padded_string& text) {
    std::FILE* file = openInput(path);
    if (file == nullptr) return false;
    std::string bytes;
    char block[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    text = simdjson::padded_string(bytes);
    return true;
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
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    auto cannotRead = [&] {
        error = "quorvel: cannot read " + name + ": " + std::strerror(errno);
        return false;
    };
#ifdef _WIN32
    // Bytes as they come: no line ends changed, no end at a Ctrl-Z.
    if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* file = standardInput ? stdin : openInput(path);
    if (file == nullptr) return cannotRead();
    struct CloseFile {
        std::FILE* file;
        ~CloseFile() {
            if (file != stdin) std::fclose(file);
        }
    } closeFile{file};

    // Errors are worded from the whole input, read again (standard input is kept whole).
    PiecedInput* keptInput = nullptr;
    simdjson::padded_string fileText;
    auto wholeInput = [&](std::string_view& all) {
        if (standardInput) return keptInput != nullptr && keptInput->readAll(all);
        if (!loadInput(path, fileText)) return false;
        all = std::string_view(fileText.data(), fileText.size());
        return true;
    };
    // When the parser cannot go on: the locator finds the first unreadable frame object.
    auto unreadable = [&] {
        std::string_view all;
        if (!wholeInput(all)) return cannotRead();
        error = locateProblem(all, name);
        return false;
    };
    // "name:line: " of a byte of the input.
    auto placeOf = [&](std::size_t offset) {
        std::string_view all;
        const std::size_t line = wholeInput(all) ? lineAt(all, offset) : 0;
        return name + ":" + std::to_string(line) + ": ";
    };

    FrameSequence sequence;
    ExportFrame frame;
    std::string problem;
    bool haveText = false;
    std::size_t resumeAt = 0;  // where the one-piece-at-a-time reader starts
    if (const unsigned workers = standardInput ? 0 : parserThreads(); workers != 0) {
        PieceParsers parsers(file, workers, values);
        for (;;) {
            using End = ParsedPiece::End;
            ParsedPiece* piece = nullptr;
            if (!parsers.next(piece)) return cannotRead();
            if (piece == nullptr) {
                resumeAt = parsers.resumeOffset();
                break;
            }
            if (!onlyWhitespace(piece->view())) haveText = true;
            for (const ParsedPiece::Frame& read : piece->frames) {
                frame.bodyCount = read.bodyCount;
                frame.bodies = piece->bodies.data() + read.firstBody;
                if (!sequence.next(read.fields, frame, problem)) {
                    error = placeOf(piece->offset + read.offset) + problem;
                    return false;
                }
                if (!onFrame(frame, sequence.kind())) return false;
            }
            const std::size_t failure = piece->offset + piece->failureOffset;
            if (piece->end == End::truncated) {
                resumeAt = piece->offset + piece->size - piece->truncated;
                break;
            }
            if (piece->end == End::problem) {
                error = placeOf(failure) + piece->problem;
                return false;
            }
            if (piece->end == End::unreadable) return unreadable();
            if (piece->end == End::notObject) {
                if (!unreadable() && error.find("not valid JSON") == std::string::npos) {
                    error = placeOf(failure) + "not a JSON object";
                }
                return false;
            }
        }
        if (!seekInput(file, resumeAt)) return cannotRead();
    }
    PiecedInput input(file, standardInput, resumeAt);
    if (standardInput) keptInput = &input;

    od::parser parser;
    ExportBody bodies[kExportMaxBodies];
    FrameFields fields;
    for (;;) {
        std::string_view piece;
        if (!input.next(piece)) return cannotRead();
        if (piece.empty()) break;
        const std::size_t pieceOffset = input.restOffset();
        if (onlyWhitespace(piece)) {
            input.take(piece.size(), piece.size());
            if (input.atEnd()) break;
            continue;
        }
        haveText = true;
        od::document_stream stream;
        if (parser.iterate_many(piece.data(), piece.size(), input.capacity()).get(stream)) {
            return unreadable();
        }
        for (auto it = stream.begin(); it != stream.end(); ++it) {
            const std::size_t offset = it.current_index();
            auto place = [&] { return placeOf(pieceOffset + offset); };
            od::document_reference document;
            od::object object;
            if ((*it).get(document)) return unreadable();
            if (document.get_object().get(object)) {
                if (!unreadable() && error.find("not valid JSON") == std::string::npos) {
                    error = place() + "not a JSON object";
                }
                return false;
            }
            switch (readFrameObject(object, bodies, frame.bodyCount, fields, problem)) {
                case Outcome::read:
                    break;
                case Outcome::problem:
                    error = place() + problem;
                    return false;
                case Outcome::unreadable:
                    return unreadable();
            }
            frame.bodies = bodies;
            if (!sequence.next(fields, frame, problem)) {
                error = place() + problem;
                return false;
            }
            if (!onFrame(frame, sequence.kind())) return false;
        }
        const std::size_t taken = piece.size() - stream.truncated_bytes();
        input.take(taken, piece.size());
        if (input.atEnd()) break;
    }
    if (!haveText) {
        error = name + ": no frames in the input";
        return false;
    }
    if (!onlyWhitespace(input.rest())) {
        error = placeOf(input.restOffset()) + "the input ends inside a frame (truncated)";
        return false;
    }
    return true;
}

}  // namespace quorvel::host
